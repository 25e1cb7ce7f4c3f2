#include "server/base64.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MIREVO_BASE64_AVX2 1
#endif

namespace mirevo::server {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Whole 3-byte groups of in[i, n) from `i` on; returns where it stopped.
std::size_t encode_groups(const unsigned char* in, std::size_t i, std::size_t n, char*& o) {
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  return i;
}

#if MIREVO_BASE64_AVX2
// 24 bytes into 32 characters a step (W. Muła's method): each 3-byte group
// is spread over a 32-bit lane as its four 6-bit values, which a table of
// offsets per range turns into the alphabet's characters. A step reads the 4
// bytes before and after its 24 (one unaligned 32-byte load whose halves hold
// 12 each), so it starts at byte 6 and stops 4 short of the end; the groups
// around go the plain way.
__attribute__((target("avx2"))) std::size_t encode_groups_avx2(const unsigned char* in, std::size_t n, char*& o) {
  std::size_t i = encode_groups(in, 0, n < 6 ? n : 6, o);
  const __m256i spread = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  for (; i >= 6 && i + 28 <= n; i += 24, o += 32) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 4));
    const __m256i v = _mm256_shuffle_epi8(raw, spread);
    // Per lane b, a, c, b (bytes of the group a, b, c): the four 6-bit
    // values moved to the low bits of the lane's four bytes.
    const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i sextets = _mm256_or_si256(hi, lo);
    // Range of each value: 0 for A-Z, 1 for a-z, 2..11 for the digits, 12
    // for '+', 13 for '/'.
    const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(sextets, _mm256_set1_epi8(51)),
                                          _mm256_cmpgt_epi8(sextets, _mm256_set1_epi8(25)));
    const __m256i chars = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
  }
  return encode_groups(in, i, n, o);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

// A screenshot runs to megabytes and is encoded on every call: one pass into
// room made once, 24 bytes a step where the processor has AVX2.
void base64_append(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t start = out.size();
  out.resize(start + base64_size(n), '=');
  char* o = out.data() + start;
#if MIREVO_BASE64_AVX2
  const std::size_t i = has_avx2() ? encode_groups_avx2(in, n, o) : encode_groups(in, 0, n, o);
#else
  const std::size_t i = encode_groups(in, 0, n, o);
#endif
  if (const std::size_t rest = n - i; rest > 0) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
}

}  // namespace mirevo::server
