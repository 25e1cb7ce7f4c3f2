#include "control/settings.h"

#include <charconv>
#include <cstdlib>

namespace mirevo::control {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

long long parse_whole_number(std::string_view name, std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto bad = [&](const char* why) {
    return SettingError(std::string(name) + "=\"" + std::string(text) + "\": " + why);
  };
  if (s.empty()) throw bad("not a decimal whole number");
  for (char c : s)
    if (c < '0' || c > '9') throw bad("not a decimal whole number");
  unsigned long long magnitude = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  (void)p;
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (ec != std::errc() || magnitude > limit) throw bad("out of range");
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

long long read_setting(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  return parse_whole_number(name, v);
}

}  // namespace mirevo::control
