// The choice between PNG and JPEG for an image that must fit a size, once or
// for a stream of captures that keeps its last result.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/parts.h"

namespace mirevo::image {
namespace {

// The rungs of the quality ladder, 90 down to 10, each with its kept bands.
using JpegLadder = std::array<detail::JpegBands, 9>;
detail::JpegBands& rung(JpegLadder& ladder, int quality) { return ladder[static_cast<std::size_t>(quality / 10 - 1)]; }

// The PNG when it fits; otherwise a JPEG of the same pixels at the highest
// quality that fits. Quality 90 fits a text-dense 1366x853 desktop in about
// 450 KB and a full-screen photo in about 240 KB; lower rungs are for small
// budgets.
// `png` makes the PNG, `png_size` bytes long.
template <class Png>
Encoded fit(const detail::View& v, std::size_t png_size, Png&& png, std::size_t max_bytes, JpegLadder& ladder) {
  if (png_size <= max_bytes) return Encoded{png(), "image/png", 0};
  std::size_t size = 0;
  for (int quality = 90; quality >= 10; quality -= 10) {
    detail::JpegBands& bands = rung(ladder, quality);
    size = detail::jpeg_update(v, quality, bands);
    if (size <= max_bytes) return Encoded{detail::jpeg_file(bands), "image/jpeg", quality};
  }
  throw std::length_error(std::to_string(v.w) + "x" + std::to_string(v.h) + " 이미지는 품질 10의 JPEG로도 " +
                          std::to_string(size) + "바이트라서 " + std::to_string(max_bytes) +
                          "바이트 안에 들어가지 않습니다");
}

}  // namespace

Encoded encode_within(const platform::Capture& src, int w, int h, std::size_t max_bytes) {
  const detail::View full = detail::view_of(src);
  const detail::View v = w == full.w && h == full.h ? full : detail::scale_view(full, w, h);
  JpegLadder ladder;
  std::string png = detail::encode_view(v, kDefaultFilter);
  return fit(v, png.size(), [&] { return std::move(png); }, max_bytes, ladder);
}

// Rows of the source the helper scales between looks at whether to stop.
constexpr int kAheadStepRows = 64;

// Scaling ahead of a frame's arrival, on the helper thread.
struct Early {
  const platform::Capture* src = nullptr;
  const std::uint8_t* pixels = nullptr;
  int w = 0, h = 0;
  std::vector<RowRange> changed;
  detail::ScaleWork work;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool stop = false;
  std::optional<detail::Ahead> job;
};

struct Incremental::State {
  detail::ScaleState scale;
  detail::PngBands png;
  // Each rung that has been coded keeps its bands, marked as rows change
  // whether or not it is used: the rung that fitted last time may not fit
  // now, and one above it may fit again.
  JpegLadder jpeg;
  // The last result and what it was asked for: a still screen gets it again.
  std::optional<Encoded> last;
  int w = 0, h = 0;
  std::size_t max_bytes = 0;
  std::unique_ptr<Early> early;
};

Incremental::Incremental() : state_(std::make_unique<State>()) {}
Incremental::~Incremental() { abandon(); }

void Incremental::starting(const platform::Capture& src, int w, int h, const std::vector<RowRange>& changed) {
  abandon();
  State& st = *state_;
  const detail::View full = detail::view_of(src);
  if (w == full.w && h == full.h) return;  // nothing to scale
  auto e = std::make_unique<Early>();
  e->src = &src, e->pixels = full.px, e->w = w, e->h = h, e->changed = changed;
  e->work = detail::plan_scale(full, w, h, st.scale, &changed);
  Early* early = e.get();
  e->job.emplace([early, &st, full] {
    for (int done = 0; done < full.h;) {
      int arrived = 0;
      {
        std::unique_lock lock(early->m);
        early->cv.wait(lock, [&] { return early->stop || early->arrived > done; });
        if (early->stop) return;
        // A step at a time, so that once the frame is all here the caller
        // waits for one step, not for all the helper had in hand, before
        // the two threads share the rest.
        arrived = std::min(early->arrived, done + kAheadStepRows);
      }
      detail::scale_arrived(full, st.scale, early->work, arrived);
      done = arrived;
    }
  });
  if (!e->job->started()) {
    // The helper is taken: encode_within does it all.
    e->job.reset();
  }
  st.early = std::move(e);
}

void Incremental::arrived(int rows) {
  Early* e = state_->early.get();
  if (!e) return;
  {
    std::lock_guard lock(e->m);
    e->arrived = std::max(e->arrived, rows);
  }
  e->cv.notify_all();
}

void Incremental::abandon() noexcept {
  State& st = *state_;
  if (!st.early) return;
  {
    std::lock_guard lock(st.early->m);
    st.early->stop = true;
  }
  st.early->cv.notify_all();
  st.early->job.reset();  // joins
  st.early.reset();
  // Rows half scaled: the next frame scales everything.
  st.scale = {};
}

Encoded Incremental::encode_within(const platform::Capture& src, int w, int h,
                                   const std::optional<std::vector<RowRange>>& changed, std::size_t max_bytes) {
  State& st = *state_;
  const detail::View full = detail::view_of(src);
  std::optional<detail::ScaleWork> ahead;
  if (st.early) {
    Early& e = *st.early;
    auto same_rows = [](const RowRange& a, const RowRange& b) { return a.begin == b.begin && a.end == b.end; };
    // A frame with nothing to compare it with (nullopt) was watched as one
    // whose every row changed.
    const bool same_changed =
        changed ? std::equal(changed->begin(), changed->end(), e.changed.begin(), e.changed.end(), same_rows)
                : e.changed.size() == 1 && same_rows(e.changed.front(), RowRange{0, full.h});
    const bool same = e.src == &src && e.pixels == full.px && e.w == w && e.h == h && same_changed;
    if (!same) {
      abandon();
    } else {
      if (e.job) {
        // The frame is all here: the helper stops after the rows in hand,
        // and the rest is shared between both threads below.
        {
          std::lock_guard lock(e.m);
          e.stop = true;
        }
        e.cv.notify_all();
        e.job->join();
      }
      ahead = std::move(e.work);
      st.early.reset();
    }
  }
  if (!ahead && st.last && changed && changed->empty() && st.w == w && st.h == h && st.max_bytes == max_bytes)
    return *st.last;
  st.last.reset();
  std::vector<RowRange> redone;
  detail::View v = full;
  if (w == full.w && h == full.h) {
    if (changed) redone = *changed;
    st.scale = {};
  } else if (ahead) {
    // What the helper did not get to as the rows arrived.
    v = detail::scale_arrived(full, st.scale, *ahead, full.h);
    redone = ahead->passes.back().rows;
  } else {
    v = detail::scale_kept(full, w, h, st.scale, changed ? &*changed : nullptr, redone);
  }
  // A fresh scale redid every row; the bands follow what it says it redid.
  const std::vector<RowRange>* rows = changed ? &redone : nullptr;
  for (detail::JpegBands& bands : st.jpeg)
    if (!bands.bands.empty()) detail::jpeg_mark_changed(bands, v.w, v.h, rows);
  // The PNG is compressed only as far as it can still fit.
  const std::size_t png_size = detail::png_update(v, st.png, rows, max_bytes);
  Encoded out = fit(v, png_size, [&] { return detail::png_file(st.png); }, max_bytes, st.jpeg);
  st.last = out;
  st.w = w, st.h = h, st.max_bytes = max_bytes;
  return out;
}

}  // namespace mirevo::image
