// Windows has no ISA-L: the few calls of its deflate that the PNG writer
// makes, carried out by zlib at level 1 with the same raw-deflate framing.
// The output differs in bytes from ISA-L's, never in the pixels it decodes to.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t ISAL_DEF_LVL1_DEFAULT = 1;  // zlib needs no level buffer
inline constexpr int IGZIP_DEFLATE = 0;                    // raw deflate, no header or trailer
inline constexpr int NO_FLUSH = 0;
inline constexpr int SYNC_FLUSH = 1;
inline constexpr int COMP_OK = 0;
inline constexpr int ZSTATE_NEW_HDR = 1;  // a flush point: another block may follow
inline constexpr int ZSTATE_END = 2;      // the final block is written
inline constexpr int kIsalFailed = -1;

struct isal_zstream {
  std::uint8_t* next_in = nullptr;
  std::uint32_t avail_in = 0;
  std::uint8_t* next_out = nullptr;
  std::uint32_t avail_out = 0;
  std::uint32_t total_out = 0;
  std::uint32_t level = 1;
  std::uint8_t* level_buf = nullptr;
  std::uint32_t level_buf_size = 0;
  int gzip_flag = IGZIP_DEFLATE;
  int end_of_stream = 0;
  int flush = NO_FLUSH;
  struct {
    int state = 0;
  } internal_state;

  z_stream zs{};
  bool open = false;

  isal_zstream() = default;
  isal_zstream(const isal_zstream&) = delete;
  isal_zstream& operator=(const isal_zstream&) = delete;
  ~isal_zstream() {
    if (open) deflateEnd(&zs);
  }
};

inline void isal_deflate_init(isal_zstream* z) {
  if (z->open) deflateEnd(&z->zs);
  z->zs = z_stream{};
  z->open = deflateInit2(&z->zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  z->total_out = 0;
  z->internal_state.state = 0;
}

inline int isal_deflate(isal_zstream* z) {
  if (!z->open) return kIsalFailed;
  if (z->level != 1) deflateParams(&z->zs, static_cast<int>(z->level), Z_DEFAULT_STRATEGY);
  z->zs.next_in = z->next_in;
  z->zs.avail_in = z->avail_in;
  z->zs.next_out = z->next_out;
  z->zs.avail_out = z->avail_out;
  const int mode = z->end_of_stream ? Z_FINISH : z->flush == SYNC_FLUSH ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  const int rc = deflate(&z->zs, mode);
  z->next_in = z->zs.next_in;
  z->avail_in = z->zs.avail_in;
  z->next_out = z->zs.next_out;
  z->avail_out = z->zs.avail_out;
  z->total_out = static_cast<std::uint32_t>(z->zs.total_out);
  if (rc == Z_STREAM_END) {
    z->internal_state.state = ZSTATE_END;
    return COMP_OK;
  }
  if (rc != Z_OK && rc != Z_BUF_ERROR) return kIsalFailed;
  z->internal_state.state = mode == Z_SYNC_FLUSH && z->zs.avail_in == 0 ? ZSTATE_NEW_HDR : 0;
  return COMP_OK;
}

inline std::uint32_t isal_adler32(std::uint32_t running, const unsigned char* data, std::uint64_t n) {
  return static_cast<std::uint32_t>(adler32_z(running, data, static_cast<std::size_t>(n)));
}
