// Windows has no ISA-L: the PNG writer's CRC, by zlib. (Only this include
// directory's name is ISA-L's, so the writer stays one file for every OS.)
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

inline std::uint32_t crc32_gzip_refl(std::uint32_t running, const unsigned char* data, std::size_t n) {
  return static_cast<std::uint32_t>(crc32_z(running, data, n));
}
