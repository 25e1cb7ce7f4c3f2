// The macOS backend's screen decisions: the capture's pixel layout, what a
// failed capture tells, and the screen stream's frames for each consumer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::macos {

// ---- Capture

// CGBitmapInfo: whether rows of 32-bit pixels lie in memory as B, G, R, A/X
// (32-bit little-endian with the alpha or skip byte first), the seam's
// layout; any other layout is drawn into one of these first.
bool is_bgra(std::uint32_t bitmap_info, std::size_t bits_per_pixel);

// A capture from rows of B, G, R, A pixels `bytes_per_row` apart.
Capture capture_from_rows(const std::uint8_t* data, std::size_t bytes_per_row, int width, int height);

// What a capture that did not give an image tells the caller. ScreenCaptureKit
// is the judge of the Screen Recording permission, not the preflight check
// (CGPreflightScreenCaptureAccess answers no for some granted apps on recent
// macOS): its "the user declined" (SCStreamErrorUserDeclined, -3801) is the
// permission message; any other error is told as the system tells it.
inline constexpr long kUserDeclined = -3801;
// SCStreamErrorUserStopped: the person stopped the sharing from the menu bar.
inline constexpr long kUserStopped = -3817;
struct CaptureFault {
  enum class Stage { Content, Image } stage = Stage::Image;  // the display list, or the image
  bool timed_out = false;
  bool screencapturekit_error = false;  // an error of ScreenCaptureKit's own domain
  long code = 0;
  std::string description;  // the error's own text; empty when there was no error
};
Error capture_error(const CaptureFault& fault);

// ---- The screen stream
//
// A ScreenCaptureKit stream of the main display sends a frame whenever the
// display changed, each with a status and the rectangles that changed since
// the stream's previous frame (its dirty rectangles); while nothing changes
// it sends nothing, or frames marked idle. The backend keeps the latest
// image and tells every consumer (the assistant's screenshots, the
// dashboard's live view) the rows changed since that consumer's last frame.

// SCFrameStatus values.
enum class FrameStatus : long { Complete = 0, Idle = 1, Blank = 2, Suspended = 3, Started = 4, Stopped = 5 };

struct DirtyRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The rows of a frame `height` pixels tall that the rectangles touch,
// rounded outward, clipped to the frame, ascending and merged; nullopt when
// a rectangle is no number. Apple's header calls the rectangles pixels, and
// they have also been described as points: until a Mac shows which, a
// rectangle counts in both readings (the same one at a scale of 1), so
// that no change is left out either way.
std::optional<std::vector<RowRange>> dirty_rows(const std::vector<DirtyRect>& rects, double pixels_per_point,
                                                int height);

// The rows of both, ascending, with overlapping and touching ranges joined.
std::vector<RowRange> merge_rows(std::vector<RowRange> a, const std::vector<RowRange>& b);

// What the stream's frames have told since each consumer's last frame.
// Rows are known only from one image to the next of the same stream and
// size: the first image after a start, a gap (blank or suspended display,
// an image the backend cannot read, a frame without status) or a size
// change, and a consumer's first frame, leave them unknown.
class StreamLedger {
 public:
  enum class News {
    NewImage,  // keep this frame's image as the latest
    Same,      // nothing changed: the latest stands
    NoImage,   // nothing stands for the screen now: drop the latest
    Ended,     // the stream stopped
  };
  // A frame from the stream: its status (nullopt when it had none), whether
  // it carries an image the backend can read, of what size, and the rows
  // its dirty rectangles cover (nullopt when it told none).
  News on_frame(std::optional<long> status, bool image, int width, int height,
                const std::optional<std::vector<RowRange>>& rows);
  // The stream ended or a new one starts: no image of the old one stands.
  void restart();
  // Whether the latest image stands for the screen now.
  bool current() const { return current_; }

  int join();
  void leave(int consumer);
  // The rows changed since the consumer's last call (nullopt: unknown).
  std::optional<std::vector<RowRange>> take(int consumer);

 private:
  void add(const std::optional<std::vector<RowRange>>& rows);
  struct Consumer {
    int id = 0;
    std::optional<std::vector<RowRange>> rows;
  };
  std::vector<Consumer> consumers_;
  int next_id_ = 1;
  bool current_ = false;
  bool gap_ = true;  // the next image cannot be told against the last one
  int width_ = 0, height_ = 0;
};

// When the stream runs. It starts when a consumer first asks for a frame
// (never before: while it runs, macOS shows its screen-recording indicator,
// which then means that the assistant is looking); one that failed (or was
// stopped by the system) is tried again only after a pause, full captures
// serving meanwhile; and one that nobody asked for a while is stopped, on
// a timer of its own (a still screen sends no frame to stop it on), so the
// indicator goes out and a changing screen costs nothing while no one
// looks.
class StreamRun {
 public:
  static constexpr double kRetryAfter = 10;  // seconds after a failure
  static constexpr double kIdleStop = 60;    // seconds without a consumer asking
  static constexpr double kIdleCheck = 5;    // seconds between the timer's looks
  bool should_start(double now) const;
  void started(double now);
  void failed(double now);
  void stopped();  // by us, for idleness or a display change
  void asked(double now);
  bool idle(double now) const;
  bool running() const { return state_ == State::Running; }

 private:
  enum class State { Off, Running, Failed } state_ = State::Off;
  double failed_at_ = 0;
  double asked_at_ = 0;
};

// One consumer's frames: its own copy of the screen, brought up to date
// from the stream's latest image in the rows the stream reported, or
// compared row by row where the rows are unknown (nullopt only when even
// that cannot tell: the first frame, a size change, forget()). The told
// rows are trusted for a few seconds of use at a time: then the whole
// image is compared once, so a change the stream never told of is late by
// that much at most, never for good.
class StreamCopy {
 public:
  static constexpr double kCompareEvery = 3;  // seconds
  // Whether the stream's image can be read as such: 32-bit B, G, R, A
  // (kCVPixelFormatType_32BGRA) in one plane, each row whole.
  static bool readable(std::uint32_t pixel_format, bool planar, std::size_t bytes_per_row, int width, int height);
  // The stream's latest image: B, G, R, A rows `bytes_per_row` apart.
  struct Image {
    const std::uint8_t* data = nullptr;
    std::size_t bytes_per_row = 0;
    int width = 0, height = 0;
  };
  FrameSource::Frame from_stream(const Image& image, std::optional<std::vector<RowRange>> rows, double now);
  // A full capture, while the stream has no image that stands.
  FrameSource::Frame from_capture(Capture capture, double now);
  void forget() { forgotten_ = true; }

 private:
  FrameSource::Frame compared(Capture fresh, double now);
  Capture last_;
  double compared_at_ = 0;
  bool have_ = false;
  bool last_from_stream_ = false;
  bool forgotten_ = false;
};

// The person's word on the screen's sharing. Stopped from the menu bar
// (the stream ends with kUserStopped), nothing is captured, streamed or
// single, and control pauses, with the reason in the log; once the person
// lets control go on (resumes it on the dashboard), capturing may start
// again. Never restarted behind their back.
class SharingConsent {
 public:
  // The stream ended with this error: true when the person stopped it
  // (the caller pauses control then).
  bool ended(bool screencapturekit_error, long code);
  // Before any capture, with whether control is blocked (paused or
  // stopped) now.
  bool may_capture(bool blocked);

 private:
  bool withheld_ = false;
};
// The log entry of the pause, and what a capture answers meanwhile.
inline constexpr const char* kSharingStoppedPause = "일시정지 (사람이 화면 공유를 멈춤)";
std::string sharing_stopped_message();

}  // namespace mirevo::platform::macos
