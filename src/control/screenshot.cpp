#include "control/screenshot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bus/bus.h"
#include "control/backend.h"
#include "control/geometry.h"
#include "image/image.h"
#include "sys/sys.h"

namespace mirevo::control {
namespace {

// Frames of one consumer and the encoder that keeps its last image.
struct Stream {
  std::mutex mutex;
  unsigned long attachment = 0;  // the backend the source was made from
  std::unique_ptr<platform::FrameSource> source;
  std::unique_ptr<image::Incremental> encoder;
  const platform::Capture* newest = nullptr;  // the source's last frame

  // Encodes the next frame with `encode(capture, changed rows)`; starts over
  // for a newly attached backend, and after a failure, whose half-done work
  // must not be taken for the last image.
  template <class Encode>
  auto next(bool full, Encode&& encode, platform::FrameWatcher* watcher = nullptr) {
    std::lock_guard lock(mutex);
    try {
      if (!source || attachment != attachments()) {
        source = backend().frame_source();
        encoder = std::make_unique<image::Incremental>();
        attachment = attachments();
      }
      if (full) source->forget();
      newest = nullptr;
      const platform::FrameSource::Frame f = watcher ? source->next_watched(*watcher) : source->next();
      newest = f.capture;
      return encode(*f.capture, f.changed);
    } catch (...) {
      source.reset();
      encoder.reset();
      newest = nullptr;
      throw;
    }
  }
};

Stream _shots, _live;

bool nothing_changed(const std::optional<std::vector<RowRange>>& changed) { return changed && changed->empty(); }

}  // namespace

std::optional<LiveFrame> _live_frame(bool full) {
  return _live.next(full, [&](const platform::Capture& c, const auto& changed) -> std::optional<LiveFrame> {
    if (nothing_changed(changed)) return std::nullopt;
    return LiveFrame{_live.encoder->encode_within(c, c.width, c.height, changed, SIZE_MAX).bytes, c.width, c.height,
                     changed};
  });
}

std::string _live_rows_png(int y0, int y1) {
  std::lock_guard lock(_live.mutex);
  if (!_live.newest) throw std::logic_error("the live view has no frame");
  return image::encode_png_rows(*_live.newest, y0, y1);
}

Picture _grab_full() {
  const platform::Capture c = backend().capture();
  return Picture{image::encode_png(c), "image/png", c.width, c.height};
}

namespace {

// The size in pixels of the assistant's image of a capture.
PhysicalSize image_size(const platform::Capture& c) {
  _notice_capture_size({c.width, c.height});
  return control::image_size(PhysicalSize{c.width, c.height}, _img_factor());
}

// A screenshot's rows scaled as they arrive, while the server copies in the
// rest: the copy and our work share the two cores.
class ScaleAhead final : public platform::FrameWatcher {
 public:
  explicit ScaleAhead(Stream& stream) : stream_(stream) {}
  void starting(const platform::Capture& frame, const std::vector<RowRange>& changed) override {
    try {
      const PhysicalSize size = image_size(frame);
      stream_.encoder->starting(frame, size.w, size.h, changed);
    } catch (const std::exception&) {
      // No work ahead; the encode that follows does it all.
      stream_.encoder->abandon();
    }
  }
  void arrived(int rows) override { stream_.encoder->arrived(rows); }
  void abandoned() noexcept override { stream_.encoder->abandon(); }

 private:
  Stream& stream_;
};

// The next image of the screenshots' stream, without the log entry.
Picture _shoot(std::size_t max_bytes) {
  // Same result as grabbing the full PNG and re-encoding it scaled, without
  // paying for a full-size encode that would only be thrown away.
  Picture out;
  image::Encoded e;
  ScaleAhead ahead(_shots);
  try {
    e = _shots.next(false, [&](const platform::Capture& c, const auto& changed) {
      const PhysicalSize size = image_size(c);
      out.w = size.w;
      out.h = size.h;
      return _shots.encoder->encode_within(c, out.w, out.h, changed, max_bytes);
    }, &ahead);
  } catch (const std::length_error& err) {
    throw std::runtime_error("스크린샷이 결과 크기 한도(MIREVO_MAX_RESULT_BYTES)에 들어가지 않습니다: " +
                             std::string(err.what()));
  }
  out.bytes = std::move(e.bytes);
  out.mime_type = std::move(e.mime_type);
  out.quality = e.quality;
  return out;
}

}  // namespace

std::size_t plainest_screenshot_bytes(int width) {
  platform::Capture plain;
  plain.width = plain.height = std::max(1, width);
  plain.stride = 4 * plain.width;
  plain.pixels.assign(static_cast<std::size_t>(plain.stride) * static_cast<std::size_t>(plain.height), 0);
  return image::encode_png(plain).size();
}

void prepare_screenshots(std::size_t max_bytes) {
  std::thread([max_bytes] {
    sys::name_this_thread("mirevo-prepare");
    // At once: a screenshot asked for meanwhile waits on the stream's lock
    // for this one and then costs what the next one would. The geometry
    // comes from this frame's size, so no second capture is made.
    try {
      (void)_shoot(max_bytes);
    } catch (const std::exception&) {
      // The first screenshot tries again and reports what fails.
    }
  }).detach();
}

Picture screenshot(std::size_t max_bytes) {
  Picture out = _shoot(max_bytes);
  if (out.mime_type != "image/png") {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::fprintf(stderr,
                   "mirevo: a screenshot's PNG would make the tool result larger than the client accepts "
                   "(MIREVO_MAX_RESULT_BYTES); such screenshots go out as JPEG at the same size in pixels "
                   "(this one at quality %d). MIREVO_MAX_RESULT_BYTES=0 always sends PNG.\n",
                   out.quality);
      std::fflush(stderr);
    });
  }
  bus::log_action("screenshot", std::to_string(out.w) + "x" + std::to_string(out.h) + "px");
  return out;
}

}  // namespace mirevo::control
