// PNG and JPEG output checked with independent decoders (decoders.h), and
// the scaler's averaging. Sizes are chosen to hit the odd cases of the row code: widths
// whose RGB rows are not a multiple of the vector width, single rows and
// columns, rows with padding beyond the pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tools/desktop_pattern.h"
#include "decoders.h"
#include "image/image.h"

using namespace mirevo;
using image::PngFilter;

namespace {

std::uint32_t noise(int x, int y) { return mirevo_pattern::detail::hash(static_cast<std::uint32_t>(y * 7919 + x)); }

// A capture of w x h whose pixel (x, y) is pixel(x, y) (0x..RRGGBB), with
// `pad` spare bytes at the end of every row and junk in the X byte.
template <class F>
platform::Capture make_capture(int w, int h, F pixel, int pad = 0) {
  platform::Capture c;
  c.width = w;
  c.height = h;
  c.stride = 4 * w + pad;
  c.pixels.assign(static_cast<std::size_t>(c.stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = pixel(x, y);
      std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * x];
      p[0] = v & 0xff, p[1] = (v >> 8) & 0xff, p[2] = (v >> 16) & 0xff, p[3] = static_cast<std::uint8_t>(x * 13 + y);
    }
  return c;
}

std::vector<std::uint8_t> expected_rgb(const platform::Capture& c) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * x];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  return out;
}

using decoders::Decoded;
using decoders::decode_jpeg;

Decoded decode(const std::string& png) { return decoders::decode_png(png); }

int count_chunks(const std::string& png, const char* type) {
  int n = 0;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t len = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    if (png.compare(at + 4, 4, type) == 0) ++n;
    at += 12 + len;
  }
  return n;
}

void expect_round_trip(const platform::Capture& c, PngFilter f) {
  const std::string png = image::encode_png(c, f);
  const Decoded d = decode(png);
  EXPECT_EQ(d.w, c.width);
  EXPECT_EQ(d.h, c.height);
  EXPECT_TRUE(d.native_rgb) << "not 8-bit RGB without alpha";
  EXPECT_TRUE(d.rgb == expected_rgb(c)) << c.width << "x" << c.height << " filter " << static_cast<int>(f);
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

constexpr PngFilter kFilters[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth,
                                  PngFilter::Adaptive};

}  // namespace

TEST(Png, OddSizesDecodeExactlyWithEveryFilter) {
  struct Case {
    int w, h, pad;
  };
  const Case cases[] = {{1, 1, 0}, {3, 2, 0}, {2, 3, 4}, {5, 7, 12}, {13, 1, 0}, {1, 13, 8}, {257, 3, 0}, {6, 6, 0}};
  for (const Case& k : cases)
    for (PngFilter f : kFilters) expect_round_trip(make_capture(k.w, k.h, noise, k.pad), f);
}

TEST(Png, RealisticDesktopDecodesExactly) {
  const int w = 1366, h = 853;
  const auto c = make_capture(w, h, [&](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, w, h); });
  // Flat areas and anti-aliased edges give the predictors ties to break.
  for (PngFilter f : kFilters) expect_round_trip(c, f);
}

TEST(Png, OutputLongerThanOneChunkDecodesExactly) {
  // Noise barely compresses, so this spans several IDAT chunks and many
  // bands of rows.
  const auto c = make_capture(700, 300, noise);
  const std::string png = image::encode_png(c);
  EXPECT_GE(count_chunks(png, "IDAT"), 2);
  EXPECT_EQ(count_chunks(png, "IEND"), 1);
  const Decoded d = decode(png);
  EXPECT_TRUE(d.rgb == expected_rgb(c));
}

TEST(Png, EncodesFromTwoThreadsAtOnce) {
  // The dashboard's thread encodes full captures while the main thread makes
  // screenshots; both share the helper that compresses lower halves.
  const auto a = make_capture(900, 700, noise);
  const auto b = make_capture(1000, 600, [](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, 1000, 600); });
  const auto want_a = expected_rgb(a), want_b = expected_rgb(b);
  bool other_ok = true;
  std::thread other([&] {
    for (int i = 0; i < 8; ++i) other_ok = other_ok && decode(image::encode_png(b)).rgb == want_b;
  });
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(decode(image::encode_png(a)).rgb == want_a);
    const auto scaled = image::scale(b, 500, 300);
    EXPECT_TRUE(decode(image::encode_scaled_png(b, 500, 300)).rgb == expected_rgb(scaled));
  }
  other.join();
  EXPECT_TRUE(other_ok);
}

TEST(Png, RefusesEmptyOrShortCaptures) {
  EXPECT_THROW(image::encode_png(platform::Capture{}), std::runtime_error);
  auto c = make_capture(4, 4, noise);
  c.pixels.resize(c.pixels.size() - 1);
  EXPECT_THROW(image::encode_png(c), std::runtime_error);
}

TEST(Scale, FlatBlocksKeepTheirColourAwayFromEdges) {
  // The high-density screen scaled to the default target width.
  const auto src = make_capture(2880, 1800, mirevo_pattern::blocks_pixel);
  const auto dst = image::scale(src, 1366, 853);
  ASSERT_EQ(dst.width, 1366);
  ASSERT_EQ(dst.height, 853);
  ASSERT_GE(dst.stride, 4 * 1366);
  const double fx = 2880.0 / 1366, fy = 1800.0 / 853;
  int checked = 0;
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      // Source footprint of this pixel, with a margin for the filter taps.
      const int x0 = static_cast<int>(x * fx) - 3, x1 = static_cast<int>((x + 1) * fx) + 3;
      const int y0 = static_cast<int>(y * fy) - 3, y1 = static_cast<int>((y + 1) * fy) + 3;
      if (x0 < 0 || y0 < 0 || x0 / mirevo_pattern::kBlock != x1 / mirevo_pattern::kBlock ||
          y0 / mirevo_pattern::kBlock != y1 / mirevo_pattern::kBlock)
        continue;
      const std::uint32_t want = mirevo_pattern::blocks_pixel(x0, y0);
      const std::uint8_t* p = &dst.pixels[static_cast<std::size_t>(y) * dst.stride + 4 * x];
      // libyuv's ARGB interpolation weighs with 7 bits that sum to 127/128,
      // so a flat area comes out up to two levels darker.
      for (int ch = 0; ch < 3; ++ch) {
        const int w = static_cast<int>((want >> (8 * ch)) & 0xff);
        ASSERT_LE(w - p[ch], 2) << "at " << x << "," << y << " channel " << ch;
        ASSERT_GE(w - p[ch], 0) << "at " << x << "," << y << " channel " << ch;
      }
      ++checked;
    }
  EXPECT_GT(checked, 1366 * 853 / 2);
}

TEST(Scale, LargeStepsAverageEverySourcePixel) {
  // One white column in four on black: a filter that samples a couple of
  // taps per output pixel at a step of ~4 shows stripes; a box average
  // gives an even grey of about a quarter.
  const auto src = make_capture(5464, 40, [](int x, int) { return x % 4 == 0 ? 0xffffffu : 0u; });
  const auto dst = image::scale(src, 1366, 10);
  int lo = 255, hi = 0;
  for (int y = 0; y < dst.height; ++y)
    for (int x = 1; x + 1 < dst.width; ++x) {
      const int g = dst.pixels[static_cast<std::size_t>(y) * dst.stride + 4 * x + 1];
      lo = std::min(lo, g), hi = std::max(hi, g);
    }
  EXPECT_GE(lo, 40);
  EXPECT_LE(hi, 90);
}

TEST(Scale, RefusesImpossibleSizes) {
  const auto src = make_capture(8, 8, noise);
  EXPECT_THROW(image::scale(src, 0, 4), std::runtime_error);
  EXPECT_THROW(image::scale(src, 4, 0), std::runtime_error);
  EXPECT_THROW(image::scale(src, 9, 4), std::runtime_error);
}

TEST(EncodeWithin, APngThatFitsIsSentAsItIs) {
  const auto c = make_capture(640, 400, [](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, 640, 400); });
  const std::string png = image::encode_scaled_png(c, 320, 200);
  const auto e = image::encode_within(c, 320, 200, png.size());
  EXPECT_EQ(e.mime_type, "image/png");
  EXPECT_TRUE(e.bytes == png);
  // Unscaled, it is the capture's own PNG.
  EXPECT_TRUE(image::encode_within(c, 640, 400, SIZE_MAX).bytes == image::encode_png(c));
}

TEST(EncodeWithin, ATooLargePngBecomesAJpegOfTheSamePixelsThatFits) {
  if (const std::string why = decoders::jpeg_options_ignored(); !why.empty()) GTEST_SKIP() << why;
  const int w = 1366, h = 853;
  const auto c = make_capture(w, h, [&](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, w, h); });
  const std::size_t png = image::encode_png(c).size();
  std::size_t previous = SIZE_MAX;
  int previous_quality = 101;
  for (std::size_t limit : {png - 1, png / 2, png / 3}) {
    const auto e = image::encode_within(c, w, h, limit);
    EXPECT_EQ(e.mime_type, "image/jpeg") << limit;
    EXPECT_LE(e.bytes.size(), limit);
    EXPECT_LE(e.bytes.size(), previous);
    EXPECT_LT(e.quality, previous_quality) << "a smaller limit takes a lower quality";
    previous = e.bytes.size(), previous_quality = e.quality;
    const Decoded d = decode_jpeg(e.bytes);
    EXPECT_EQ(d.w, w);
    EXPECT_EQ(d.h, h);
    EXPECT_TRUE(d.native_rgb) << "chroma kept at full resolution";
    EXPECT_LT(mean_difference(d.rgb, expected_rgb(c)), e.quality >= 80 ? 3.0 : 8.0) << "quality " << e.quality;
  }
  EXPECT_EQ(image::encode_within(c, w, h, png).mime_type, "image/png");
}

TEST(EncodeWithin, RefusesALimitNothingFits) {
  const auto c = make_capture(300, 200, noise);
  EXPECT_THROW(image::encode_within(c, 300, 200, 1000), std::length_error);
}

TEST(Incremental, RedoingOnlyChangedRowsGivesExactlyAFreshEncode) {
  // A 2880x1800 desktop scaled to 1366x853 (one halving, then the last
  // step), and the same at full size; rectangles change between calls.
  const int W = 2880, H = 1800;
  auto screen = make_capture(W, H, [&](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, W, H); });
  for (auto [w, h] : {std::pair{1366, 853}, std::pair{W, H}}) {
    image::Incremental kept;
    auto c = screen;
    EXPECT_TRUE(decode(kept.encode_within(c, w, h, std::nullopt, SIZE_MAX).bytes).rgb ==
                decode(image::encode_scaled_png(c, w, h)).rgb);
    std::uint32_t seed = 7;
    for (int round = 0; round < 6; ++round) {
      std::vector<image::RowRange> changed;
      for (int k = 0; k < 1 + round % 3; ++k) {
        seed = mirevo_pattern::detail::hash(seed);
        const int x0 = static_cast<int>(seed % (W - 400)), y0 = static_cast<int>((seed >> 12) % (H - 300));
        const int rw = 1 + static_cast<int>(seed % 400), rh = 1 + static_cast<int>((seed >> 8) % 300);
        for (int y = y0; y < y0 + rh; ++y)
          for (int x = x0; x < x0 + rw; ++x) {
            std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * x];
            p[0] ^= 0x5a, p[1] += static_cast<std::uint8_t>(round * 37), p[2] = static_cast<std::uint8_t>(x ^ y);
          }
        changed.push_back({y0, y0 + rh});
      }
      const auto e = kept.encode_within(c, w, h, changed, SIZE_MAX);
      const Decoded got = decode(e.bytes), want = decode(image::encode_scaled_png(c, w, h));
      EXPECT_EQ(got.w, w);
      EXPECT_TRUE(got.rgb == want.rgb) << w << "x" << h << " round " << round;
    }
  }
}

TEST(Incremental, JpegBandsGiveExactlyAFreshEncodeAsTheQualityStepsDownAndBackUp) {
  if (const std::string why = decoders::jpeg_options_ignored(); !why.empty()) GTEST_SKIP() << why;
  // The screenshot's own case (2880x1800 scaled to 1366x853, coded on two
  // threads), and an unscaled one whose width is no multiple of 8 and whose
  // ten bands, the last one short, take the restart markers past RST7.
  // Each picture is one whose PNG is larger than its JPEG.
  struct Case {
    int src_w, src_h, w, h;
    std::uint32_t (*pixel)(int x, int y, int w, int h);
  };
  for (const Case k : {Case{2880, 1800, 1366, 853, mirevo_pattern::desktop_pixel},
                       Case{333, 75, 333, 75, mirevo_pattern::photo_pixel}}) {
    const auto original =
        make_capture(k.src_w, k.src_h, [&](int x, int y) { return k.pixel(x, y, k.src_w, k.src_h); });
    auto scaled = [&](const platform::Capture& c) { return k.w == c.width ? c : image::scale(c, k.w, k.h); };
    // Room for this desktop at quality 90 and a little more: a patch of
    // noise makes the ladder step down, taking it away again steps back up.
    const std::size_t limit = image::encode_jpeg(scaled(original), 90).size() + 600;
    image::Incremental kept;
    auto c = original;
    EXPECT_EQ(kept.encode_within(c, k.w, k.h, std::nullopt, limit).quality, 90);
    std::set<int> qualities;
    std::uint32_t seed = 11;
    for (int round = 0; round < 8; ++round) {
      std::vector<image::RowRange> changed;
      const int rw = std::min(k.src_w, 40 + 60 * round), rh = std::min(k.src_h, 1 + 37 * round);
      seed = mirevo_pattern::detail::hash(seed);
      const int x0 = static_cast<int>(seed % static_cast<std::uint32_t>(k.src_w - rw + 1));
      const int y0 = round == 0 ? 15 : static_cast<int>((seed >> 11) % static_cast<std::uint32_t>(k.src_h - rh + 1));
      const bool restore = round % 3 == 2;
      for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * c.stride + 4 * static_cast<std::size_t>(x);
          for (int ch = 0; ch < 3; ++ch)
            c.pixels[at + ch] = restore ? original.pixels[at + ch] : static_cast<std::uint8_t>(noise(x, y + round) >> (8 * ch));
        }
      if (restore) c = original, changed.push_back({0, k.src_h});
      changed.push_back({y0, y0 + rh});
      const auto e = kept.encode_within(c, k.w, k.h, changed, limit);
      const auto fresh = image::encode_within(c, k.w, k.h, limit);
      ASSERT_EQ(e.mime_type, "image/jpeg");
      EXPECT_EQ(e.quality, fresh.quality) << k.w << "x" << k.h << " round " << round;
      EXPECT_TRUE(e.bytes == fresh.bytes) << k.w << "x" << k.h << " round " << round;
      EXPECT_TRUE(e.bytes == image::encode_jpeg(scaled(c), e.quality)) << k.w << "x" << k.h << " round " << round;
      qualities.insert(e.quality);
    }
    EXPECT_GE(qualities.size(), 2u) << "the ladder never moved";
    EXPECT_TRUE(qualities.count(90)) << "the ladder never came back up";
    const Decoded d = decode_jpeg(kept.encode_within(original, k.w, k.h, std::nullopt, limit).bytes);
    EXPECT_EQ(d.w, k.w);
    EXPECT_EQ(d.h, k.h);
    EXPECT_LT(mean_difference(d.rgb, expected_rgb(scaled(original))), 5.0);
  }
}

TEST(Jpeg, RestartMarkersCountUpEveryEightRows) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows Imaging Component writes no restart markers: the whole file is kept instead";
#endif
  const auto c = make_capture(20, 83, noise);  // 11 bands, the last one 3 rows
  const std::string jpeg = image::encode_jpeg(c, 75);
  std::vector<int> markers;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (static_cast<unsigned char>(jpeg[i + 1]) & 0xF8) == 0xD0)
      markers.push_back(static_cast<unsigned char>(jpeg[i + 1]) - 0xD0);
  EXPECT_EQ(markers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
  const Decoded d = decode_jpeg(jpeg);
  EXPECT_EQ(d.h, 83);
  EXPECT_LT(mean_difference(d.rgb, expected_rgb(c)), 40.0);
}

TEST(Incremental, APngExactlyAsLargeAsTheLimitIsSent) {
  // The PNG's size is known before the file is put together; one byte
  // over the limit makes it a JPEG.
  const auto c = make_capture(640, 400, [](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, 640, 400); });
  const std::string png = image::Incremental().encode_within(c, 640, 400, std::nullopt, SIZE_MAX).bytes;
  EXPECT_EQ(image::Incremental().encode_within(c, 640, 400, std::nullopt, png.size()).mime_type, "image/png");
  EXPECT_EQ(image::Incremental().encode_within(c, 640, 400, std::nullopt, png.size() - 1).mime_type, "image/jpeg");
}

TEST(Incremental, APngLeftUnfinishedBecauseItCouldNotFitIsFinishedWhenItCan) {
  if (const std::string why = decoders::jpeg_options_ignored(); !why.empty()) GTEST_SKIP() << why;
  // The PNG's bands are compressed only while the file can still fit; the
  // rest wait. Each step changes rows or the limit, and whatever goes out
  // is what an encoder with no past makes of the same pixels.
  const int W = 640, H = 400;
  const auto original = make_capture(W, H, [](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, W, H); });
  const std::size_t fits =
      image::Incremental().encode_within(original, W, H, std::nullopt, SIZE_MAX).bytes.size() + 1000;
  struct Step {
    int y0, y1;  // rows changed
    bool noisy;  // to noise, else back to the desktop
    std::size_t limit;
    const char* sent;
  };
  const Step steps[] = {
      {0, 0, false, fits, "image/png"},
      {100, 300, true, fits, "image/jpeg"},     // stops early, bands left
      {0, 20, false, SIZE_MAX, "image/png"},    // no limit: the bands left are done
      {0, 20, true, fits, "image/jpeg"},        // left unfinished again
      {0, 300, false, fits, "image/png"},       // back to the desktop: fits again
      {380, 400, true, fits, "image/jpeg"},     // the last band, short
      {0, 0, false, SIZE_MAX, "image/png"},     // no change, no limit
  };
  image::Incremental kept;
  auto c = original;
  for (const Step& s : steps) {
    for (int y = s.y0; y < s.y1; ++y)
      for (int x = 0; x < W; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * c.stride + 4 * static_cast<std::size_t>(x);
        for (int ch = 0; ch < 3; ++ch)
          c.pixels[at + ch] = s.noisy ? static_cast<std::uint8_t>(noise(x, y) >> (8 * ch)) : original.pixels[at + ch];
      }
    const std::vector<image::RowRange> changed = {{s.y0, s.y1}};
    const auto e = kept.encode_within(c, W, H, changed, s.limit);
    const auto fresh = image::Incremental().encode_within(c, W, H, std::nullopt, s.limit);
    EXPECT_EQ(e.mime_type, s.sent) << "rows " << s.y0 << "-" << s.y1;
    EXPECT_TRUE(e.bytes == fresh.bytes) << "rows " << s.y0 << "-" << s.y1 << " limit " << s.limit;
  }
}

TEST(Incremental, AFirstFrameScaledAsItArrivesGivesExactlyAFreshEncode) {
  // A stream's first frame has nothing to be compared with: it is watched as
  // one whose every row changed and encoded as one whose changes are not
  // known, in a fresh encoder and in one that had a frame of another size.
  const int W = 2880, H = 1800, w = 1366, h = 853;
  const auto desktop = make_capture(W, H, [&](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, W, H); });
  for (const bool resized : {false, true}) {
    image::Incremental kept;
    if (resized) {
      const auto small = make_capture(1920, 1080, [](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, 1920, 1080); });
      kept.encode_within(small, 1366, 768, std::nullopt, SIZE_MAX);
    }
    platform::Capture c = desktop;
    std::fill(c.pixels.begin(), c.pixels.end(), std::uint8_t{0});
    kept.starting(c, w, h, {{0, H}});
    for (int s = 1; s <= 8; ++s) {
      const std::size_t a = static_cast<std::size_t>(H * (s - 1) / 8) * c.stride;
      const std::size_t b = static_cast<std::size_t>(H * s / 8) * c.stride;
      std::copy(desktop.pixels.begin() + static_cast<std::ptrdiff_t>(a),
                desktop.pixels.begin() + static_cast<std::ptrdiff_t>(b), c.pixels.begin() + static_cast<std::ptrdiff_t>(a));
      kept.arrived(H * s / 8);
    }
    const auto e = kept.encode_within(c, w, h, std::nullopt, SIZE_MAX);
    EXPECT_TRUE(e.bytes == image::Incremental().encode_within(desktop, w, h, std::nullopt, SIZE_MAX).bytes)
        << (resized ? "after another size" : "fresh");
  }
}

TEST(Incremental, ScalingAheadOfAFrameStillArrivingGivesExactlyAFreshEncode) {
  // The frame's changed rows are written from the top down, a stripe at a
  // time, while the helper scales what has arrived; whatever the stripes,
  // the result is a fresh encode of the finished pixels. A call that does
  // not match the frame worked on throws the work away.
  const int W = 2880, H = 1800, w = 1366, h = 853;
  const auto desktop = make_capture(W, H, [&](int x, int y) { return mirevo_pattern::desktop_pixel(x, y, W, H); });
  struct Case {
    int y0, y1, stripes;
    enum { Same, OtherRows, Abandoned } then;
  };
  const Case cases[] = {
      {0, H, 8, Case::Same},    {0, H, 1, Case::Same},       {700, 1105, 3, Case::Same},
      {1, 2, 1, Case::Same},    {0, H, 5, Case::OtherRows},  {0, H, 4, Case::Abandoned},
      {1790, H, 2, Case::Same},
  };
  image::Incremental kept;
  auto c = desktop;
  kept.encode_within(c, w, h, std::nullopt, SIZE_MAX);
  int round = 0;
  for (const Case& k : cases) {
    ++round;
    const std::vector<image::RowRange> changed = {{k.y0, k.y1}};
    kept.starting(c, w, h, changed);
    for (int s = 1; s <= k.stripes; ++s) {
      const int a = k.y0 + (k.y1 - k.y0) * (s - 1) / k.stripes, b = k.y0 + (k.y1 - k.y0) * s / k.stripes;
      // Scrolled by a few rows and shaded by the round: every changed row differs.
      for (int y = a; y < b; ++y)
        for (int x = 0; x < W; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * c.stride + 4 * static_cast<std::size_t>(x);
          const std::size_t from =
              static_cast<std::size_t>((y + 7 * round) % H) * c.stride + 4 * static_cast<std::size_t>(x);
          for (int ch = 0; ch < 3; ++ch)
            c.pixels[at + ch] = static_cast<std::uint8_t>(desktop.pixels[from + ch] + round);
        }
      if (k.then == Case::Abandoned && s == k.stripes / 2) break;
      kept.arrived(b);
    }
    std::vector<image::RowRange> told = changed;
    if (k.then == Case::OtherRows) told = {{0, H / 2}, {H / 2, H}};
    if (k.then == Case::Abandoned) kept.abandon(), told = {{0, H}};
    const auto e = kept.encode_within(c, w, h, told, SIZE_MAX);
    EXPECT_TRUE(e.bytes == image::Incremental().encode_within(c, w, h, std::nullopt, SIZE_MAX).bytes)
        << "rows " << k.y0 << "-" << k.y1 << " in " << k.stripes;
  }
}
