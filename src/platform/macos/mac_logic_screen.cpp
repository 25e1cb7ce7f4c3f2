#include "platform/macos/mac_logic_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/macos/mac_logic_system.h"

namespace mirevo::platform::macos {

bool is_bgra(std::uint32_t bitmap_info, std::size_t bits_per_pixel) {
  constexpr std::uint32_t kByteOrderMask = 0x7000, kByteOrder32Little = 2 << 12;
  constexpr std::uint32_t kAlphaMask = 0x1F;
  const std::uint32_t alpha = bitmap_info & kAlphaMask;
  // Premultiplied first, first, or skip first: A/X then R, G, B in a 32-bit
  // word, which little-endian lays down as B, G, R, A/X.
  const bool alpha_first = alpha == 2 || alpha == 4 || alpha == 6;
  return bits_per_pixel == 32 && (bitmap_info & kByteOrderMask) == kByteOrder32Little && alpha_first;
}

Capture capture_from_rows(const std::uint8_t* data, std::size_t bytes_per_row, int width, int height) {
  Capture c;
  c.width = width;
  c.height = height;
  c.stride = static_cast<int>(bytes_per_row);
  c.pixels.assign(data, data + bytes_per_row * static_cast<std::size_t>(height));
  return c;
}

Error capture_error(const CaptureFault& f) {
  // Every capture failure names the display, whatever its cause.
  const std::string what = f.stage == CaptureFault::Stage::Content ? "화면 목록을 얻을 수 없어 주 디스플레이를 캡처할 수 없습니다: "
                                                                   : "주 디스플레이를 캡처할 수 없습니다: ";
  if (f.timed_out)
    return Error(what + "5초 안에 끝나지 않았습니다. 다음 호출에서 다시 시도합니다.", ErrorKind::DisplayUnavailable);
  if (f.screencapturekit_error && f.code == kUserDeclined) return Error(screen_recording_message(), ErrorKind::Permission);
  if (f.description.empty()) return Error(what + "시스템이 이미지를 주지 않았습니다.");
  return Error(what + f.description + " (오류 " + std::to_string(f.code) + ")");
}

std::optional<std::vector<RowRange>> dirty_rows(const std::vector<DirtyRect>& rects, double pixels_per_point,
                                                int height) {
  if (!std::isfinite(pixels_per_point) || pixels_per_point <= 0) return std::nullopt;
  std::vector<RowRange> rows;
  const auto span = [&](double top, double bottom) {
    const double b = std::max(0.0, std::floor(top));
    const double e = std::min(static_cast<double>(height), std::ceil(bottom));
    if (b < e) rows.push_back({static_cast<int>(b), static_cast<int>(e)});
  };
  for (DirtyRect r : rects) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h)) return std::nullopt;
    // A rectangle of negative size reaches from its origin the other way.
    if (r.h < 0) r.y += r.h, r.h = -r.h;
    if (r.w == 0 || r.h == 0) continue;  // covers no pixel
    span(r.y, r.y + r.h);
    if (pixels_per_point != 1) span(r.y * pixels_per_point, (r.y + r.h) * pixels_per_point);
  }
  return merge_rows(std::move(rows), {});
}

std::vector<RowRange> merge_rows(std::vector<RowRange> a, const std::vector<RowRange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::erase_if(a, [](RowRange r) { return r.end <= r.begin; });
  std::sort(a.begin(), a.end(), [](RowRange x, RowRange y) { return x.begin < y.begin; });
  std::vector<RowRange> out;
  for (const RowRange& r : a) {
    if (!out.empty() && r.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

StreamLedger::News StreamLedger::on_frame(std::optional<long> status, bool image, int width, int height,
                                          const std::optional<std::vector<RowRange>>& rows) {
  const auto lost = [this] {
    current_ = false;
    gap_ = true;
    return News::NoImage;
  };
  const auto kept = [&](bool told) {
    const bool known = told && !gap_ && width == width_ && height == height_ && rows.has_value();
    add(known ? rows : std::nullopt);
    width_ = width;
    height_ = height;
    current_ = true;
    gap_ = false;
    return News::NewImage;
  };
  switch (status ? static_cast<FrameStatus>(*status) : FrameStatus{-1}) {
    case FrameStatus::Complete:
      return image ? kept(true) : lost();
    case FrameStatus::Idle:
      return News::Same;
    case FrameStatus::Blank:
    case FrameStatus::Suspended:
      return lost();
    case FrameStatus::Started:
      if (image) return kept(false);
      gap_ = true;
      return News::Same;
    case FrameStatus::Stopped:
      lost();
      return News::Ended;
  }
  // No status, or one this code does not know: an image is taken, but
  // nothing it tells.
  return image ? kept(false) : lost();
}

void StreamLedger::restart() {
  current_ = false;
  gap_ = true;
}

void StreamLedger::add(const std::optional<std::vector<RowRange>>& rows) {
  for (Consumer& c : consumers_) {
    if (!rows) {
      c.rows.reset();
    } else if (c.rows) {
      c.rows = merge_rows(std::move(*c.rows), *rows);
    }
  }
}

int StreamLedger::join() {
  consumers_.push_back({next_id_, std::nullopt});
  return next_id_++;
}

void StreamLedger::leave(int consumer) {
  std::erase_if(consumers_, [&](const Consumer& c) { return c.id == consumer; });
}

std::optional<std::vector<RowRange>> StreamLedger::take(int consumer) {
  for (Consumer& c : consumers_) {
    if (c.id != consumer) continue;
    std::optional<std::vector<RowRange>> out = std::move(c.rows);
    c.rows = std::vector<RowRange>{};
    return out;
  }
  return std::nullopt;
}

bool StreamRun::should_start(double now) const {
  return state_ == State::Off || (state_ == State::Failed && now - failed_at_ >= kRetryAfter);
}

void StreamRun::started(double now) {
  state_ = State::Running;
  asked_at_ = now;
}

void StreamRun::failed(double now) {
  state_ = State::Failed;
  failed_at_ = now;
}

void StreamRun::stopped() { state_ = State::Off; }

void StreamRun::asked(double now) { asked_at_ = now; }

bool StreamRun::idle(double now) const { return state_ == State::Running && now - asked_at_ >= kIdleStop; }

bool StreamCopy::readable(std::uint32_t pixel_format, bool planar, std::size_t bytes_per_row, int width, int height) {
  constexpr std::uint32_t k32BGRA = 0x42475241;  // 'BGRA'
  return pixel_format == k32BGRA && !planar && width > 0 && height > 0 &&
         bytes_per_row >= 4 * static_cast<std::size_t>(width);
}

FrameSource::Frame StreamCopy::from_stream(const Image& image, std::optional<std::vector<RowRange>> rows,
                                           double now) {
  const bool in_step = have_ && last_from_stream_ && !forgotten_ && rows && last_.width == image.width &&
                       last_.height == image.height && now - compared_at_ < kCompareEvery;
  last_from_stream_ = true;
  if (!in_step) return compared(capture_from_rows(image.data, image.bytes_per_row, image.width, image.height), now);
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(image.width);
  for (RowRange& r : *rows) {
    r.begin = std::clamp(r.begin, 0, image.height);
    r.end = std::clamp(r.end, r.begin, image.height);
    for (int y = r.begin; y < r.end; ++y)
      std::memcpy(last_.pixels.data() + static_cast<std::size_t>(y) * last_.stride,
                  image.data + static_cast<std::size_t>(y) * image.bytes_per_row, row_bytes);
  }
  std::erase_if(*rows, [](RowRange r) { return r.end <= r.begin; });
  return {&last_, std::move(rows)};
}

FrameSource::Frame StreamCopy::from_capture(Capture capture, double now) {
  last_from_stream_ = false;
  return compared(std::move(capture), now);
}

FrameSource::Frame StreamCopy::compared(Capture fresh, double now) {
  std::optional<std::vector<RowRange>> rows;
  if (have_ && !forgotten_) rows = changed_rows(last_, fresh);
  last_ = std::move(fresh);
  have_ = true;
  forgotten_ = false;
  compared_at_ = now;
  return {&last_, std::move(rows)};
}

bool SharingConsent::ended(bool screencapturekit_error, long code) {
  if (!screencapturekit_error || code != kUserStopped) return false;
  withheld_ = true;
  return true;
}

bool SharingConsent::may_capture(bool blocked) {
  if (withheld_ && !blocked) withheld_ = false;
  return !withheld_;
}

std::string sharing_stopped_message() {
  return "사람이 메뉴 막대에서 화면 공유를 멈춰 화면을 캡처하지 않습니다. 사람이 대시보드에서 [재개]하면 다시 "
         "캡처합니다.";
}

}  // namespace mirevo::platform::macos
