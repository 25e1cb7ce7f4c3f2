#include "control/settings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

namespace mirevo::control {
namespace {

// Any width at or above the physical width gives the factor 1, so a setting
// beyond int range is held as INT_MAX without changing a single result.
int _TARGET_W = 1366;
unsigned _EXTRA_TOOLS = 0;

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
  constexpr const char* kNotWhole = "10진 정수가 아닙니다 (숫자 앞의 부호 +/-와 앞뒤 공백만 쓸 수 있습니다)";
  if (s.empty()) throw bad(kNotWhole);
  for (char c : s)
    if (c < '0' || c > '9') throw bad(kNotWhole);
  unsigned long long magnitude = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  (void)p;
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (ec != std::errc() || magnitude > limit) throw bad("64비트 정수의 범위를 벗어났습니다");
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

long long read_setting(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  return parse_whole_number(name, v);
}

void init_settings() {
  const long long w = read_setting("MIREVO_TARGET_W", 1366);
  if (w <= 0)
    throw SettingError("MIREVO_TARGET_W=" + std::to_string(w) +
                       ": 목표 너비는 1 이상이어야 합니다 (0 이하의 너비로는 포인터 좌표를 옮겨 올 이미지가 "
                       "없습니다)");
  _TARGET_W = static_cast<int>(std::min<long long>(w, INT_MAX));
  const char* extra = std::getenv("MIREVO_EXTRA_TOOLS");
  _EXTRA_TOOLS = extra ? parse_extra_tools(extra) : 0;
}

unsigned parse_extra_tools(std::string_view text) {
  unsigned mask = 0;
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (name == "zoom")
      mask |= static_cast<unsigned>(ExtraTool::Zoom);
    else if (name == "elements")
      mask |= static_cast<unsigned>(ExtraTool::Elements);
    else if (name == "all")
      mask |= static_cast<unsigned>(ExtraTool::Zoom) | static_cast<unsigned>(ExtraTool::Elements);
    else if (!name.empty())
      throw SettingError("MIREVO_EXTRA_TOOLS=\"" + std::string(text) + "\": 모르는 도구 이름 \"" +
                         std::string(name) + "\" (쓸 수 있는 이름: zoom, elements, all; 쉼표로 구분)");
    if (comma == std::string_view::npos) return mask;
    rest.remove_prefix(comma + 1);
  }
}

bool extra_tool(ExtraTool tool) { return (_EXTRA_TOOLS & static_cast<unsigned>(tool)) != 0; }
void set_extra_tools(unsigned mask) { _EXTRA_TOOLS = mask; }

int target_width() { return _TARGET_W; }
void set_target_width(int w) { _TARGET_W = w; }

}  // namespace mirevo::control
