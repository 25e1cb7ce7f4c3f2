// Standard base64 (RFC 4648, with padding, no line breaks), as MCP carries
// binary content such as screenshot PNGs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirevo::server {

std::string base64_encode(std::string_view bytes);
// Appends the encoding to `out`, for callers that build a large message in
// one buffer.
void base64_append(std::string& out, std::string_view bytes);
std::size_t base64_size(std::size_t bytes);

}  // namespace mirevo::server
