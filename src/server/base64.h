// Standard base64 (RFC 4648, with padding, no line breaks), as MCP carries
// binary content such as screenshot PNGs.
#pragma once

#include <string>
#include <string_view>

namespace mirevo::server {

std::string base64_encode(std::string_view bytes);

}  // namespace mirevo::server
