// UTF-8 as the backends and the control layer both need it: one code point
// read or appended at a time, and whether a text is well-formed (RFC 3629:
// shortest form, no surrogates, nothing beyond U+10FFFF).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirevo::platform {

// Decodes the code point at s[i] and advances i; nullopt when the bytes there
// are not a well-formed sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

bool utf8_valid(std::string_view s);

void append_utf8(std::string& out, char32_t cp);

}  // namespace mirevo::platform
