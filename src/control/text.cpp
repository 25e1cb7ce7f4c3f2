#include "control/text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "control/unicode_categories.h"

namespace mirevo::control {
namespace {

using platform::next_code_point;

bool is_escaped_category(char32_t cp) {
  switch (general_category(cp)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Zs:
      return true;
    default:
      return false;
  }
}

void append_hex_escape(std::string& out, char32_t cp) {
  char buf[16];
  if (cp <= 0xff)
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  else if (cp <= 0xffff)
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  else
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto cp = next_code_point(s, i);
    if (!cp) throw TextError("텍스트가 올바른 UTF-8이 아닙니다 (" + std::to_string(i) + "번째 바이트).");
    out.push_back(*cp);
  }
  return out;
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

std::string first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < s.size(); ++count)
    if (!next_code_point(s, i)) throw TextError("텍스트가 올바른 UTF-8이 아닙니다.");
  return std::string(s.substr(0, i));
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || (cp >= 0x1c && cp <= 0x20) || cp == 0x85 || cp == 0xa0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

std::string strip_white_space(std::string_view s) {
  std::u32string cps = utf8_decode(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return utf8_encode(std::u32string_view(cps).substr(b, e - b));
}

std::vector<std::string> split_keys(std::string_view keys) {
  std::vector<std::string> parts;
  for (;;) {
    std::size_t plus = keys.find('+');
    parts.push_back(strip_white_space(keys.substr(0, plus)));
    if (plus == std::string_view::npos) return parts;
    keys.remove_prefix(plus + 1);
  }
}

std::string preview(std::string_view text) {
  std::string head = first_code_points(text, kPreviewLength);
  if (head.size() < text.size()) head += "…";
  return head;
}

std::string escaped_literal(std::string_view text, char quote) {
  std::string out;
  for (char32_t cp : utf8_decode(text)) {
    if (cp == U'\\') {
      out += "\\\\";
    } else if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && is_escaped_category(cp))) {
      append_hex_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::string quoted_literal(std::string_view text) {
  const bool has_apostrophe = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_apostrophe && !has_double ? '"' : '\'';
  return quote + escaped_literal(text, quote) + quote;
}

}  // namespace mirevo::control
