// The JPEG writer, through libjpeg(-turbo): baseline, 4:4:4, the fast
// integer DCT, and a restart marker after every row of MCUs. A restart
// flushes the entropy coder and starts the DC predictions afresh, so the
// coded bytes of each 8-pixel band depend on that band's pixels alone: bands
// coded separately (as images of their own rows) and laid one after the
// other between numbered markers make, byte for byte, the file one pass over
// the whole image makes. A stream of screenshots recodes the bands whose
// rows changed and keeps the rest.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/parts.h"

namespace mirevo::image {
namespace detail {
namespace {

// One MCU at 4:4:4 is 8x8 pixels, and each band is one row of them.
constexpr int kBandRows = 8;
constexpr std::uint8_t kRst0 = 0xD0, kSof0 = 0xC0, kSos = 0xDA, kEoi = 0xD9;

// ---- libjpeg, one compressor per thread, kept. Its errors leave through
// longjmp; the code between setjmp and the jump holds nothing that needs a
// destructor.

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void no_message(j_common_ptr, int) {}

// Output into a vector that grows by doubling and is kept from one image to
// the next; `used` is set when the image is finished.
struct Sink {
  jpeg_destination_mgr pub;
  std::vector<std::uint8_t>* buffer = nullptr;
  std::size_t used = 0;
};

void sink_init(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<Sink*>(cinfo->dest);
  if (s->buffer->size() < 64 * 1024) s->buffer->resize(64 * 1024);
  s->pub.next_output_byte = s->buffer->data();
  s->pub.free_in_buffer = s->buffer->size();
}

boolean sink_grow(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<Sink*>(cinfo->dest);
  // Called when the buffer is full.
  const std::size_t full = s->buffer->size();
  bool grown = true;
  try {
    s->buffer->resize(2 * full);
  } catch (...) {
    grown = false;
  }
  if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  s->pub.next_output_byte = s->buffer->data() + full;
  s->pub.free_in_buffer = full;
  return TRUE;
}

void sink_term(j_compress_ptr cinfo) {
  auto* s = reinterpret_cast<Sink*>(cinfo->dest);
  s->used = s->buffer->size() - s->pub.free_in_buffer;
}

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Sink sink{};
  std::vector<std::uint8_t> out;
  bool created = false;

  Compressor() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = no_message;
    sink.pub.init_destination = sink_init;
    sink.pub.empty_output_buffer = sink_grow;
    sink.pub.term_destination = sink_term;
    sink.buffer = &out;
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// Rows [y0, y1) of `src` as a JPEG of their own into k.out (k.sink.used
// bytes); false with k.err.message set when libjpeg refused.
bool compress(Compressor& k, const View& src, int y0, int y1, int quality) {
  if (setjmp(k.err.jump)) {
    if (k.created) jpeg_abort_compress(&k.cinfo);
    return false;
  }
  if (!k.created) {
    jpeg_create_compress(&k.cinfo);
    k.created = true;
    k.cinfo.dest = &k.sink.pub;
  }
  jpeg_compress_struct& c = k.cinfo;
  c.image_width = static_cast<JDIMENSION>(src.w);
  c.image_height = static_cast<JDIMENSION>(y1 - y0);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.dct_method = JDCT_IFAST;
  c.restart_in_rows = 1;
  jpeg_start_compress(&c, TRUE);
  JSAMPROW rows[kBandRows];
  while (c.next_scanline < c.image_height) {
    const int n = std::min<int>(kBandRows, static_cast<int>(c.image_height - c.next_scanline));
    for (int i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(src.row(static_cast<std::size_t>(y0) + c.next_scanline + i));
    jpeg_write_scanlines(&c, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_compress(&c);
  return true;
}

Compressor& this_threads_compressor() {
  thread_local Compressor k;
  return k;
}

const std::uint8_t* compressed(const View& src, int y0, int y1, int quality, std::size_t& size) {
  Compressor& k = this_threads_compressor();
  if (!compress(k, src, y0, y1, std::clamp(quality, 1, 100)))
    throw std::runtime_error(std::string("JPEG 압축에 실패했습니다: ") + k.err.message);
  size = k.sink.used;
  return k.out.data();
}

[[noreturn]] void malformed() { throw std::runtime_error("JPEG 압축기의 출력을 읽을 수 없습니다"); }

// The length of the headers, up to and including the SOS segment, after
// which the entropy-coded data starts.
std::size_t header_length(const std::uint8_t* p, std::size_t n) {
  std::size_t at = 2;  // SOI
  while (at + 4 <= n) {
    if (p[at] != 0xFF) malformed();
    const std::uint8_t marker = p[at + 1];
    at += 2 + ((std::size_t{p[at + 2]} << 8) | p[at + 3]);
    if (marker == kSos) return at;
  }
  malformed();
}

// The headers of an image `h` rows high made from those of an image of a
// band run: only the height in the frame header differs.
void set_height(std::vector<std::uint8_t>& header, int h) {
  for (std::size_t at = 2; at + 9 <= header.size();) {
    if (header[at + 1] == kSof0) {
      header[at + 5] = static_cast<std::uint8_t>(h >> 8);
      header[at + 6] = static_cast<std::uint8_t>(h);
      return;
    }
    at += 2 + ((std::size_t{header[at + 2]} << 8) | header[at + 3]);
  }
  malformed();
}

// Codes the bands `which` (ascending) of `v`, in runs of neighbours, into
// their places in `state`; the headers of the last run go to `header`.
void code_bands(const View& v, int quality, JpegBands& state, const std::vector<int>& which,
                std::vector<std::uint8_t>& header) {
  for (std::size_t i = 0; i < which.size();) {
    std::size_t j = i + 1;
    while (j < which.size() && which[j] == which[j - 1] + 1) ++j;
    const int first = which[i], count = static_cast<int>(j - i);
    std::size_t n = 0;
    const std::uint8_t* p =
        compressed(v, first * kBandRows, std::min(v.h, (first + count) * kBandRows), quality, n);
    if (n < 4 || p[n - 2] != 0xFF || p[n - 1] != kEoi) malformed();
    const std::size_t head = header_length(p, n);
    header.assign(p, p + head);
    // The entropy-coded data holds 0xFF only stuffed (FF 00) or as a marker;
    // its markers are the restarts between bands.
    const std::uint8_t* at = p + head;
    const std::uint8_t* const end = p + n - 2;
    for (int b = 0; b < count; ++b) {
      const std::uint8_t* stop = end;
      for (const std::uint8_t* s = at; s < end;) {
        s = static_cast<const std::uint8_t*>(std::memchr(s, 0xFF, static_cast<std::size_t>(end - s)));
        if (!s || s + 1 >= end) break;
        if ((s[1] & 0xF8) == kRst0) {
          stop = s;
          break;
        }
        s += 2;
      }
      if ((stop == end) != (b == count - 1)) malformed();
      JpegBand& band = state.bands[static_cast<std::size_t>(first + b)];
      band.bytes.assign(at, stop);
      band.stale = false;
      at = stop + 2;
    }
    i = j;
  }
}

}  // namespace

std::string encode_jpeg_view(const View& src, int quality) {
  std::size_t n = 0;
  const std::uint8_t* p = compressed(src, 0, src.h, quality, n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

void jpeg_mark_changed(JpegBands& state, int w, int h, const std::vector<RowRange>* changed) {
  const int n = (h + kBandRows - 1) / kBandRows;
  if (!changed || state.w != w || state.h != h) {
    state.w = w, state.h = h;
    state.header.clear();
    state.bands.resize(static_cast<std::size_t>(n));
    for (JpegBand& band : state.bands) band.stale = true;
    return;
  }
  for (const RowRange& r : *changed) {
    const int first = std::max(0, r.begin) / kBandRows, last = std::min(h, r.end);
    for (int b = first; b * kBandRows < last; ++b) state.bands[static_cast<std::size_t>(b)].stale = true;
  }
}

std::size_t jpeg_update(const View& v, int quality, JpegBands& state) {
  if (state.w != v.w || state.h != v.h || state.quality != quality) {
    state.quality = quality;
    jpeg_mark_changed(state, v.w, v.h, nullptr);
  }
  std::vector<int> stale;
  for (std::size_t b = 0; b < state.bands.size(); ++b)
    if (state.bands[b].stale) stale.push_back(static_cast<int>(b));
  // Upper and lower halves of the work side by side, when it is worth a
  // second thread.
  std::vector<std::uint8_t> header[2];
  const std::size_t split = stale.size() / 2;
  if (split > 0 && 4 * static_cast<std::size_t>(v.w) * kBandRows * stale.size() >= kSplitBytes) {
    const std::vector<int> upper(stale.begin(), stale.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<int> lower(stale.begin() + static_cast<std::ptrdiff_t>(split), stale.end());
    side_by_side([&] { code_bands(v, quality, state, upper, header[0]); },
                 [&] { code_bands(v, quality, state, lower, header[1]); });
  } else if (!stale.empty()) {
    code_bands(v, quality, state, stale, header[0]);
  }
  if (state.header.empty()) {
    if (header[0].empty()) malformed();
    state.header = std::move(header[0]);
    set_height(state.header, v.h);
  }
  std::size_t total = state.header.size() + 2;
  for (const JpegBand& band : state.bands) total += band.bytes.size() + 2;
  return total - 2;
}

std::string jpeg_file(const JpegBands& state) {
  std::string out;
  std::size_t total = state.header.size() + 2;
  for (const JpegBand& band : state.bands) total += band.bytes.size() + 2;
  out.reserve(total);
  out.append(reinterpret_cast<const char*>(state.header.data()), state.header.size());
  for (std::size_t b = 0; b < state.bands.size(); ++b) {
    const JpegBand& band = state.bands[b];
    out.append(reinterpret_cast<const char*>(band.bytes.data()), band.bytes.size());
    // Restart markers count 0..7 over and over; the last band ends the image.
    const bool last = b + 1 == state.bands.size();
    out += static_cast<char>(0xFF);
    out += static_cast<char>(last ? kEoi : kRst0 + b % 8);
  }
  return out;
}

}  // namespace detail

std::string encode_jpeg(const platform::Capture& src, int quality) {
  return detail::encode_jpeg_view(detail::view_of(src), quality);
}

}  // namespace mirevo::image
