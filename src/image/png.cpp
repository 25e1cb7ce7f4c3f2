// The PNG writer: per-row filters (vectorised where it pays), ISA-L's igzip
// at level 1 in zlib framing, upper and lower halves compressed on two
// threads and laid one after the other as one stream.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "image/parts.h"

namespace mirevo::image {
namespace detail {
namespace {

// ---- PNG container.

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

std::uint32_t crc(std::uint32_t running, const void* data, std::size_t n) {
  return crc32_gzip_refl(running, static_cast<const unsigned char*>(data), n);
}

void put_chunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t n) {
  put_be32(out, static_cast<std::uint32_t>(n));
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), n);
  put_be32(out, crc(crc(0, type, 4), data, n));
}

// ---- Row filters, bytes per pixel 3. `prev` is the unfiltered row above
// (all zero for the first row, as the format defines it).

void filter_none(const std::uint8_t* cur, const std::uint8_t*, std::uint8_t* out, std::size_t n) {
  std::memcpy(out, cur, n);
}

void filter_sub(const std::uint8_t* __restrict cur, const std::uint8_t*, std::uint8_t* __restrict out,
                std::size_t n) {
  const std::size_t head = std::min<std::size_t>(3, n);
  std::memcpy(out, cur, head);
  std::size_t i = head;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - 3]);
}

void filter_up(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev,
               std::uint8_t* __restrict out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

void filter_paeth(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev,
                  std::uint8_t* __restrict out, std::size_t n) {
  // Left and upper-left are zero for the first pixel, so Paeth predicts
  // from above.
  const std::size_t head = std::min<std::size_t>(3, n);
  for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
  std::size_t i = head;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // Eight pixels' bytes at a time in 16-bit lanes, the format's tie rules
  // kept: a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
  auto predict = [&](__m128i a, __m128i b, __m128i c) {
    const __m128i pa = abs16(_mm_sub_epi16(b, c));
    const __m128i pb = abs16(_mm_sub_epi16(a, c));
    const __m128i pc = abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a, c)));
    const __m128i take_a = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                            _mm_set1_epi16(-1));
    const __m128i take_b = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
    return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - 3));
    const __m128i lo = predict(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = predict(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, _mm_packus_epi16(lo, hi)));
  }
#endif
  for (; i < n; ++i) {
    const int a = cur[i - 3], b = prev[i], c = prev[i - 3];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<std::uint8_t>(cur[i] - pred);
  }
}

// How far a filtered row is from all zeros, bytes read as signed: the usual
// guess at which filter will compress best.
std::uint64_t cost(const std::uint8_t* row, std::size_t n) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  }
  sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < n; ++i) sum += row[i] < 128 ? row[i] : 256 - row[i];
  return sum;
}

using FilterFn = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
using CostFn = std::uint64_t (*)(const std::uint8_t*, std::size_t);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same filters and cost 32 bytes a step, for processors with AVX2: the
// adaptive choice runs all three filters on every row, a good part of a
// screenshot's time. The bytes are those of the functions above.
namespace avx2 {

#define MIREVO_AVX2 __attribute__((target("avx2")))

MIREVO_AVX2 void filter_sub(const std::uint8_t* __restrict cur, const std::uint8_t*, std::uint8_t* __restrict out,
                            std::size_t n) {
  const std::size_t head = std::min<std::size_t>(3, n);
  std::memcpy(out, cur, head);
  std::size_t i = head;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i - 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(a, b));
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - 3]);
}

MIREVO_AVX2 void filter_up(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev,
                           std::uint8_t* __restrict out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(a, b));
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

MIREVO_AVX2 __m256i paeth_predict(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = _mm256_abs_epi16(_mm256_sub_epi16(b, c));
  const __m256i pb = _mm256_abs_epi16(_mm256_sub_epi16(a, c));
  const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(_mm256_sub_epi16(b, c), _mm256_sub_epi16(a, c)));
  const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  const __m256i b_or_c = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
  return _mm256_blendv_epi8(a, b_or_c, not_a);
}

MIREVO_AVX2 void filter_paeth(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev,
                              std::uint8_t* __restrict out, std::size_t n) {
  const std::size_t head = std::min<std::size_t>(3, n);
  for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
  std::size_t i = head;
  const __m256i zero = _mm256_setzero_si256();
  // Unpacking and packing both work within 128-bit lanes, so the bytes
  // come back in their order.
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i - 3));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 3));
    const __m256i lo = paeth_predict(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                     _mm256_unpacklo_epi8(c, zero));
    const __m256i hi = paeth_predict(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                                     _mm256_unpackhi_epi8(c, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, _mm256_packus_epi16(lo, hi)));
  }
  for (; i < n; ++i) {
    const int a = cur[i - 3], b = prev[i], c = prev[i - 3];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<std::uint8_t>(cur[i] - pred);
  }
}

MIREVO_AVX2 std::uint64_t cost(const std::uint8_t* row, std::size_t n) {
  std::size_t i = 0;
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc = zero;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  std::uint64_t sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
  for (; i < n; ++i) sum += row[i] < 128 ? row[i] : 256 - row[i];
  return sum;
}

#undef MIREVO_AVX2

bool present() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace avx2
#endif

// One PNG row: the filter type byte, then the filtered bytes. `scratch`
// holds 3 * n bytes for the adaptive choice.
void filter_row(PngFilter f, const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n,
                std::uint8_t* scratch) {
  static constexpr FilterFn kFns[3] = {filter_sub, filter_up, filter_paeth};
  static constexpr std::uint8_t kTypes[3] = {1, 2, 4};
  const FilterFn* fns = kFns;
  CostFn cost_of = cost;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static constexpr FilterFn kAvx2Fns[3] = {avx2::filter_sub, avx2::filter_up, avx2::filter_paeth};
  if (avx2::present()) fns = kAvx2Fns, cost_of = avx2::cost;
#endif
  switch (f) {
    case PngFilter::None: out[0] = 0, filter_none(cur, prev, out + 1, n); return;
    case PngFilter::Sub: out[0] = 1, fns[0](cur, prev, out + 1, n); return;
    case PngFilter::Up: out[0] = 2, fns[1](cur, prev, out + 1, n); return;
    case PngFilter::Paeth: out[0] = 4, fns[2](cur, prev, out + 1, n); return;
    case PngFilter::Adaptive: break;
  }
  int best = 0;
  std::uint64_t best_cost = UINT64_MAX;
  for (int k = 0; k < 3; ++k) {
    std::uint8_t* row = scratch + k * n;
    fns[k](cur, prev, row, n);
    const std::uint64_t c = cost_of(row, n);
    if (c < best_cost) best_cost = c, best = k;
  }
  out[0] = kTypes[best];
  std::memcpy(out + 1, scratch + best * n, n);
}

// Rows are converted, filtered and compressed a band at a time, small enough
// that the band stays in cache between the three passes.
constexpr std::size_t kBandBytes = 64 * 1024;
// IDAT chunk lengths are 31-bit; stay well inside.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// Adler-32 of a followed by b, from the checksums of a and b and b's length:
// s1 = 1 + sum of bytes, s2 = sum of the running s1 after every byte.
std::uint32_t adler32_concat(std::uint32_t a, std::uint32_t b, std::uint64_t b_len) {
  constexpr std::uint64_t kMod = 65521;
  const std::uint64_t a1 = a & 0xffff, a2 = a >> 16, b1 = b & 0xffff, b2 = b >> 16;
  const std::uint64_t s1 = (a1 + b1 + kMod - 1) % kMod;
  const std::uint64_t s2 = (a2 + b2 + (b_len % kMod) * ((a1 + kMod - 1) % kMod)) % kMod;
  return static_cast<std::uint32_t>((s2 << 16) | s1);
}

// The rows [y0, y1) filtered and compressed as raw deflate into `buffer`:
// byte-aligned and open (no final block) unless `last`, so parts compressed
// side by side can be laid one after the other as one stream.
struct Part {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t adler = 1;
  std::uint64_t in_len = 0;
};

Part compress_rows(const View& src, std::size_t y0, std::size_t y1, PngFilter filter, bool first, bool last,
                   std::vector<std::uint8_t>& buffer) {
  const std::size_t rgb_row = 3 * static_cast<std::size_t>(src.w);
  const std::size_t png_row = 1 + rgb_row;
  const std::size_t band_rows = std::clamp<std::size_t>(kBandBytes / rgb_row, 1, y1 - y0);

  // rgb holds a band's rows unfiltered, behind one row that carries the row
  // above the band (zeros above the image, as the format defines it).
  std::vector<std::uint8_t> rgb((band_rows + 1) * rgb_row, 0);
  std::vector<std::uint8_t> filtered(band_rows * png_row);
  std::vector<std::uint8_t> scratch(filter == PngFilter::Adaptive ? 3 * rgb_row : 0);
  if (y0 > 0 &&
      !bgrx_to_rgb(src.row(y0 - 1), src.stride, rgb.data(), rgb_row, src.w, 1))
    throw std::runtime_error("캡처한 픽셀을 RGB로 바꿀 수 없습니다");

  Part part;
  const std::uint64_t in_total = static_cast<std::uint64_t>(y1 - y0) * png_row;
  // The compressor counts in 32 bits; no screen comes near this.
  if (in_total > (std::uint64_t{1} << 31)) throw std::runtime_error("캡처가 너무 커서 PNG로 만들 수 없습니다");
  const std::size_t bound = static_cast<std::size_t>(in_total + in_total / 8 + 4096);
  part.data = sized(buffer, bound);
  // zlib framing around the raw deflate: in front, a header for a 32 KiB
  // window and the fastest level; behind, the Adler-32 of all filtered rows,
  // which the caller appends once every part is known.
  const std::size_t lead = first ? 2 : 0;
  if (first) part.data[0] = 0x78, part.data[1] = 0x01;
  thread_local std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 1;
  z.level_buf = level_buf.data();
  z.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  z.gzip_flag = IGZIP_DEFLATE;
  z.next_out = part.data + lead;
  z.avail_out = static_cast<std::uint32_t>(bound - lead - 4);

  for (std::size_t y = y0; y < y1; y += band_rows) {
    const std::size_t rows = std::min(band_rows, y1 - y);
    if (y > y0) std::memcpy(rgb.data(), rgb.data() + band_rows * rgb_row, rgb_row);
    std::uint8_t* band = rgb.data() + rgb_row;
    if (!bgrx_to_rgb(src.row(y), src.stride, band, rgb_row, src.w, static_cast<int>(rows)))
      throw std::runtime_error("캡처한 픽셀을 RGB로 바꿀 수 없습니다");
    for (std::size_t r = 0; r < rows; ++r)
      filter_row(filter, band + r * rgb_row, band + r * rgb_row - rgb_row, filtered.data() + r * png_row, rgb_row,
                 scratch.data());
    const std::size_t n = rows * png_row;
    part.adler = isal_adler32(part.adler, filtered.data(), n);
    const bool end = y + rows == y1;
    z.next_in = filtered.data();
    z.avail_in = static_cast<std::uint32_t>(n);
    z.end_of_stream = end && last ? 1 : 0;
    z.flush = end && !last ? SYNC_FLUSH : NO_FLUSH;
    // The output has room for the worst case, so one call takes the band.
    if (isal_deflate(&z) != COMP_OK || z.avail_in != 0 || z.avail_out == 0)
      throw std::runtime_error("PNG 압축에 실패했습니다");
  }
  const int done = last ? ZSTATE_END : ZSTATE_NEW_HDR;
  if (z.internal_state.state != done) throw std::runtime_error("PNG 압축이 끝나지 않았습니다");
  part.size = lead + z.total_out;
  part.in_len = in_total;
  return part;
}

void put_idat(std::string& out, const std::uint8_t* data, std::size_t n) {
  for (std::size_t at = 0; at < n; at += kMaxChunk) put_chunk(out, "IDAT", data + at, std::min(kMaxChunk, n - at));
}

}  // namespace

std::string encode_view(const View& src, PngFilter filter) {
  const std::size_t h = static_cast<std::size_t>(src.h);
  const std::size_t raw = 3 * static_cast<std::size_t>(src.w) * h;
  // Two halves compressed side by side; the lower one starts without the
  // upper one's history, which costs next to nothing.
  const std::size_t split = raw >= kSplitBytes && h >= 2 ? h / 2 : h;
  // Named here: inside the lambdas the helper thread would see its own.
  Scratch& scratch = _scratch;
  Part upper, lower;
  if (split < h)
    side_by_side([&] { upper = compress_rows(src, 0, split, filter, true, false, scratch.part[0]); },
                 [&] { lower = compress_rows(src, split, h, filter, false, true, scratch.part[1]); });
  else
    upper = compress_rows(src, 0, h, filter, true, true, scratch.part[0]);
  const std::uint32_t adler = split < h ? adler32_concat(upper.adler, lower.adler, lower.in_len) : upper.adler;

  std::string out;
  out.reserve(upper.size + lower.size + 128);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(src.w) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(src.h) >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // truecolour, no alpha
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (one filter byte per row)
  ihdr[12] = 0;  // not interlaced
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);

  Part& tail = split < h ? lower : upper;
  for (int i = 0; i < 4; ++i) tail.data[tail.size++] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  put_idat(out, upper.data, upper.size);
  if (split < h) put_idat(out, lower.data, lower.size);
  static const std::uint8_t kNothing[1] = {0};
  put_chunk(out, "IEND", kNothing, 0);
  return out;
}

namespace {

// Rows per kept band: small enough that a change redoes little, large
// enough that starting each band's compression afresh costs next to nothing.
constexpr int kKeptBandRows = 32;

std::string png_file(int w, int h, const std::string& idat) {
  std::string out;
  out.reserve(idat.size() + 128);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (24 - 8 * i));
  }
  ihdr[8] = 8, ihdr[9] = 2, ihdr[10] = 0, ihdr[11] = 0, ihdr[12] = 0;
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  put_idat(out, reinterpret_cast<const std::uint8_t*>(idat.data()), idat.size());
  static const std::uint8_t kNothing[1] = {0};
  put_chunk(out, "IEND", kNothing, 0);
  return out;
}

}  // namespace

namespace {

// Signature, IHDR, the IDAT chunks around `idat` bytes of zlib stream, IEND.
std::size_t png_file_size(std::size_t idat) { return 8 + 25 + idat + 12 * ((idat + kMaxChunk - 1) / kMaxChunk) + 12; }

}  // namespace

std::size_t png_update(const View& v, PngBands& state, const std::vector<RowRange>* changed, std::size_t max_bytes) {
  const int n = (v.h + kKeptBandRows - 1) / kKeptBandRows;
  const bool fresh = !changed || state.w != v.w || state.h != v.h || static_cast<int>(state.bands.size()) != n;
  if (fresh) state = PngBands{v.w, v.h, std::vector<PngBand>(static_cast<std::size_t>(n))};
  for (int b = 0; !fresh && b < n; ++b) {
    PngBand& band = state.bands[static_cast<std::size_t>(b)];
    const int s = b * kKeptBandRows, e = std::min(v.h, s + kKeptBandRows);
    // Its rows, or the row above its first, which that row is filtered against.
    for (std::size_t i = 0; !band.stale && i < changed->size(); ++i)
      band.stale = (*changed)[i].begin < e && (*changed)[i].end > s - 1;
  }
  std::vector<int> redo;
  // The zlib stream's Adler-32, then every band that stays.
  std::size_t kept = 4;
  for (int b = 0; b < n; ++b) {
    const PngBand& band = state.bands[static_cast<std::size_t>(b)];
    if (band.stale)
      redo.push_back(b);
    else
      kept += band.size;
  }
  // What the bands compressed so far add; each thread checks it before the
  // next band. The file is at least this long whatever the rest become.
  std::atomic<std::size_t> added{0};
  auto work = [&](std::size_t first) {
    for (std::size_t i = first; i < redo.size(); i += 2) {
      if (png_file_size(kept + added.load()) > max_bytes) return;
      const int b = redo[i];
      const auto s = static_cast<std::size_t>(b * kKeptBandRows);
      const auto e = std::min(static_cast<std::size_t>(v.h), s + kKeptBandRows);
      PngBand& band = state.bands[static_cast<std::size_t>(b)];
      band.stale = true;  // until it is whole again
      const Part p = compress_rows(v, s, e, kDefaultFilter, b == 0, b == n - 1, band.bytes);
      band.size = p.size, band.adler = p.adler, band.in_len = p.in_len;
      band.stale = false;
      added += p.size;
    }
  };
  if (redo.size() >= 2 && 3 * static_cast<std::size_t>(v.w) * kKeptBandRows * redo.size() >= kSplitBytes)
    side_by_side([&] { work(0); }, [&] { work(1); });
  else
    work(0), work(1);
  return png_file_size(kept + added.load());
}

std::string png_file(const PngBands& state) {
  std::size_t total = 4;
  for (const PngBand& band : state.bands) {
    if (band.stale) throw std::logic_error("PNG file asked of bands not all compressed");
    total += band.size;
  }
  std::uint32_t adler = 1;
  for (const PngBand& band : state.bands) adler = adler32_concat(adler, band.adler, band.in_len);
  std::uint8_t tail[4];
  for (int i = 0; i < 4; ++i) tail[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  if (total > kMaxChunk) {
    std::string idat;
    idat.reserve(total);
    for (const PngBand& band : state.bands) idat.append(reinterpret_cast<const char*>(band.bytes.data()), band.size);
    idat.append(reinterpret_cast<const char*>(tail), 4);
    return png_file(state.w, state.h, idat);
  }
  // One IDAT chunk, as png_file(w, h, idat) makes it, with the bands copied
  // straight in: the file is a megabyte, made on every changed screenshot.
  const std::string head = png_file(state.w, state.h, std::string());  // no IDAT at all
  const std::size_t before_idat = head.size() - 12;                       // IEND
  std::string out;
  out.reserve(png_file_size(total));
  out.append(head, 0, before_idat);
  put_be32(out, static_cast<std::uint32_t>(total));
  out.append("IDAT", 4);
  std::uint32_t sum = crc(0, "IDAT", 4);
  for (const PngBand& band : state.bands) {
    out.append(reinterpret_cast<const char*>(band.bytes.data()), band.size);
    sum = crc(sum, band.bytes.data(), band.size);
  }
  out.append(reinterpret_cast<const char*>(tail), 4);
  put_be32(out, crc(sum, tail, 4));
  out.append(head, head.size() - 12, 12);  // IEND
  return out;
}

}  // namespace detail

std::string encode_png(const platform::Capture& src, PngFilter filter) { return detail::encode_view(detail::view_of(src), filter); }

std::string encode_png_rows(const platform::Capture& src, int y0, int y1) {
  const detail::View v = detail::view_of(src);
  if (y0 < 0 || y1 > v.h || y0 >= y1) throw std::runtime_error("PNG로 만들 행의 범위가 캡처 밖입니다");
  return detail::encode_view(detail::View{v.row(static_cast<std::size_t>(y0)), v.w, y1 - y0, v.stride},
                             kDefaultFilter);
}

std::string encode_scaled_png(const platform::Capture& src, int w, int h) {
  return detail::encode_view(detail::scale_view(detail::view_of(src), w, h), kDefaultFilter);
}

}  // namespace mirevo::image
