// The seeing pipeline piece by piece: capture, scale, PNG encode, and the
// whole screenshot operation (without the MCP layer; bench/screenshot.mjs
// times the full tool call through stdio).
//
// Scale and encode run on a synthetic realistic desktop (tests/tools/
// desktop_pattern.h) and need no display. Capture and screenshot need an X
// display; they are skipped without one. For figures that mean something,
// The CPU column is the whole process's, helper thread included; on a busy
// machine it says more than the wall-clock column. For figures that mean
// something, run on a 2880x1800 screen showing the same desktop:
//   Xvfb :73 -screen 0 2880x1800x24 & build/tests/xpattern desktop &
//   DISPLAY=:73 build/bench/mirevo_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <memory>
#include <string>

#include "../tests/tools/desktop_pattern.h"
#include "bus/bus.h"
#include "control/backend.h"
#include "control/screenshot.h"
#include "image/image.h"
#include "platform/damage_rows.h"
#include "platform/platform.h"

using namespace mirevo;
using image::PngFilter;

namespace {

using Pixel = std::uint32_t (*)(int x, int y, int w, int h);

void paint(platform::Capture& c, int w, int h, Pixel pixel) {
  if (c.width == w && c.height == h) return;
  c.width = w;
  c.height = h;
  c.stride = 4 * w;
  c.pixels.resize(static_cast<std::size_t>(c.stride) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = pixel(x, y, w, h);
      std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * x];
      p[0] = v & 0xff, p[1] = (v >> 8) & 0xff, p[2] = (v >> 16) & 0xff, p[3] = 0;
    }
}

const platform::Capture& desktop(int w, int h) {
  static platform::Capture c;
  paint(c, w, h, mirevo_pattern::desktop_pixel);
  return c;
}

const platform::Capture& photo(int w, int h) {
  static platform::Capture c;
  paint(c, w, h, mirevo_pattern::photo_pixel);
  return c;
}

// What the assistant's image is made from: the 2880x1800 desktop scaled to
// the default target width.
const platform::Capture& scaled_desktop() {
  static const platform::Capture c = image::scale(desktop(2880, 1800), 1366, 853);
  return c;
}

// This desktop's backend, attached to the control layer on first use.
platform::Backend& desktop_backend() {
  static const std::unique_ptr<platform::Backend> b = [] {
    auto made = platform::make_backend();
    control::attach(*made);
    return made;
  }();
  return *b;
}

bool have_display() {
  static const bool ok = [] {
    if (!std::getenv("DISPLAY")) return false;
    try {
      desktop_backend().capture();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return ok;
}

void BM_Scale(benchmark::State& state) {
  const platform::Capture& src = desktop(2880, 1800);
  for (auto _ : state) benchmark::DoNotOptimize(image::scale(src, 1366, 853));
}
BENCHMARK(BM_Scale)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Encode(benchmark::State& state, PngFilter filter) {
  const platform::Capture& src = scaled_desktop();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string png = image::encode_png(src, filter);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.counters["raw_bytes"] = 3.0 * src.width * src.height;
}
BENCHMARK_CAPTURE(BM_Encode, none, PngFilter::None)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, sub, PngFilter::Sub)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, up, PngFilter::Up)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, paeth, PngFilter::Paeth)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode, adaptive, PngFilter::Adaptive)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The dashboard's full-size image.
void BM_EncodeFull(benchmark::State& state) {
  const platform::Capture& src = desktop(2880, 1800);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string png = image::encode_png(src);
    bytes = png.size();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeFull)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A screenshot within the default result limit (10^6 bytes a line leaves
// about 749,900 bytes for the image), against the plain PNG path on the same
// 2880x1800 capture: on the photo the PNG does not fit and JPEG follows, on
// the desktop it does not fit either; "quality" 0 means the PNG went out.
constexpr std::size_t kDefaultImageRoom = 749'900;

void BM_ScreenshotImage(benchmark::State& state, const platform::Capture& (*picture)(int, int), bool within) {
  const platform::Capture& src = picture(2880, 1800);
  image::Encoded e;
  for (auto _ : state) {
    if (within)
      e = image::encode_within(src, 1366, 853, kDefaultImageRoom);
    else
      e.bytes = image::encode_scaled_png(src, 1366, 853);
    benchmark::DoNotOptimize(e.bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(e.bytes.size());
  state.counters["quality"] = e.quality;
}
BENCHMARK_CAPTURE(BM_ScreenshotImage, photo_png, photo, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ScreenshotImage, photo_within_limit, photo, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ScreenshotImage, desktop_png, desktop, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ScreenshotImage, desktop_within_limit, desktop, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A stream of screenshots of the desktop as the incremental encoder makes
// them: nothing changed since the previous one, a region of 5 % of the
// screen (640x405) changed, or every row changed (the desktop scrolled by a
// few pixels), within the default room (JPEG) or without a limit (PNG).
enum Change { kNothing, kRegion, kEveryRow };

void BM_Stream(benchmark::State& state, Change change, std::size_t room) {
  platform::Capture frames[2] = {desktop(2880, 1800), desktop(2880, 1800)};
  const std::size_t stride = static_cast<std::size_t>(frames[1].stride);
  if (change == kEveryRow) {
    for (int y = 0; y + 7 < 1800; ++y)
      std::memcpy(&frames[1].pixels[y * stride], &frames[0].pixels[(y + 7) * stride], stride);
  } else {
    for (int y = 700; y < 1105; ++y)
      for (int x = 1200; x < 1840; ++x) frames[1].pixels[y * stride + 4 * x] ^= 0x5a;
  }
  const std::vector<image::RowRange> rows =
      change == kNothing ? std::vector<image::RowRange>{}
                         : std::vector<image::RowRange>{change == kEveryRow ? image::RowRange{0, 1800}
                                                                            : image::RowRange{700, 1105}};
  image::Incremental kept;
  image::Encoded e = kept.encode_within(frames[0], 1366, 853, std::nullopt, room);
  int i = 0;
  for (auto _ : state) {
    ++i;
    e = kept.encode_within(frames[change == kNothing ? 0 : i % 2], 1366, 853, rows, room);
    benchmark::DoNotOptimize(e.bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(e.bytes.size());
  state.counters["quality"] = e.quality;
}
BENCHMARK_CAPTURE(BM_Stream, nothing_jpeg, kNothing, kDefaultImageRoom)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_Stream, region_jpeg, kRegion, kDefaultImageRoom)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_Stream, every_row_jpeg, kEveryRow, kDefaultImageRoom)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_Stream, region_png, kRegion, SIZE_MAX)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_Stream, every_row_png, kEveryRow, SIZE_MAX)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A new frame of a stream (GNOME's PipeWire frames) taken into the kept
// copy: a 400x300 region of the 2880x1800 desktop changed. The whole frame
// copied and then compared with the previous one (GNOME before damage), the
// kept copy compared in place row by row (a frame without damage), and only
// the rows the frame's damage names compared and copied.
enum Refresh { kCopyThenCompare, kEveryRowInPlace, kDamagedRows };

void BM_FrameRefresh(benchmark::State& state, Refresh how) {
  platform::Capture frames[2] = {desktop(2880, 1800), desktop(2880, 1800)};
  const std::size_t stride = static_cast<std::size_t>(frames[1].stride);
  for (int y = 700; y < 1000; ++y)
    for (int x = 1200; x < 1600; ++x) frames[1].pixels[y * stride + 4 * x] ^= 0x5a;
  const auto damage = platform::damaged_rows({{1200, 700, 400, 300}}, 2880, 1800, 2);
  platform::Capture kept = frames[0];
  std::size_t rows = 0;
  int i = 0;
  for (auto _ : state) {
    const platform::Capture& now = frames[++i % 2];
    if (how == kCopyThenCompare) {
      platform::Capture fresh = now;
      rows = platform::changed_rows(kept, fresh)->size();
      kept = std::move(fresh);
    } else {
      rows = platform::refresh_rows(kept, now.data(), now.stride, how == kDamagedRows ? damage : std::nullopt).size();
    }
    benchmark::DoNotOptimize(kept.pixels.data());
  }
  state.counters["ranges"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_FrameRefresh, copy_then_compare, kCopyThenCompare)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameRefresh, every_row_in_place, kEveryRowInPlace)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameRefresh, damaged_rows, kDamagedRows)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Capture(benchmark::State& state) {
  if (!have_display()) {
    state.SkipWithError("no X display (set DISPLAY)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(desktop_backend().capture());
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Screenshot(benchmark::State& state) {
  if (!have_display()) {
    state.SkipWithError("no X display (set DISPLAY)");
    return;
  }
  control::screenshot();  // measures the geometry once, outside the timing
  std::size_t bytes = 0;
  for (auto _ : state) bytes = control::screenshot().bytes.size();
  state.counters["png_bytes"] = static_cast<double>(bytes);
  bus::reset();
}
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
