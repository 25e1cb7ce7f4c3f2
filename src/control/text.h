// Text helpers of the keyboard side: UTF-8 code points, the white space that
// key names are trimmed of, and the quoted literal of the "type" log entry.
// Every length and cut counts code points, never bytes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.h"

namespace mirevo::control {

// The text is not well-formed UTF-8 (stray or truncated bytes, overlong forms,
// surrogates, values beyond U+10FFFF).
struct TextError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

using platform::utf8_valid;
// Throw TextError on malformed input.
std::u32string utf8_decode(std::string_view s);
using platform::append_utf8;
std::string utf8_encode(std::u32string_view s);

// The first n code points of a well-formed text (all of it when shorter).
std::string first_code_points(std::string_view s, std::size_t n);

// U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+200B.
bool is_white_space(char32_t cp);
std::string strip_white_space(std::string_view s);

// Split at every "+", each part stripped of white space; empty parts stay, so
// "ctrl+" gives {"ctrl", ""} and "" gives {""}.
std::vector<std::string> split_keys(std::string_view keys);

inline constexpr std::size_t kPreviewLength = 40;  // code points
// The text itself when it has at most 40 code points, else its first 40 and "…".
std::string preview(std::string_view text);

// The text between apostrophes (or double quotes when it holds an apostrophe
// and no double quote) with backslash escapes for the backslash, the quote
// mark, \t \n \r, other C0 controls and U+007F as \xNN, and from U+0080 up
// every character whose Unicode 16.0 general category is Cc, Cf, Cs, Co, Cn,
// Zl, Zp or Zs as \xNN, \uNNNN or \UNNNNNNNN (lowercase hex).
std::string quoted_literal(std::string_view text);
// The same escapes for a text that stands between the given quote marks
// (which are not added): a name quoted inside a message.
std::string escaped_literal(std::string_view text, char quote);

}  // namespace mirevo::control
