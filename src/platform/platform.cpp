// What every backend gets unless it does better: the clock, sleeping, full
// captures compared row by row, and the clipboard through the platform's
// commands.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "platform/utf8.h"
#include "sys/sys.h"

namespace mirevo::platform {

double Backend::monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::optional<std::vector<RowRange>> changed_rows(const Capture& before, const Capture& after) {
  if (before.width != after.width || before.height != after.height || before.width <= 0) return std::nullopt;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(after.width);
  std::vector<RowRange> rows;
  for (int y = 0; y < after.height; ++y) {
    const bool same = std::memcmp(before.data() + static_cast<std::size_t>(y) * before.stride,
                                  after.data() + static_cast<std::size_t>(y) * after.stride, row_bytes) == 0;
    if (same) continue;
    if (!rows.empty() && rows.back().end == y) {
      rows.back().end = y + 1;
    } else {
      rows.push_back({y, y + 1});
    }
  }
  return rows;
}

namespace {

class FullCaptures final : public FrameSource {
 public:
  explicit FullCaptures(Backend& b) : backend_(b) {}
  Frame next() override {
    Capture c = backend_.capture();
    auto rows = changed_rows(last_, c);
    last_ = std::move(c);
    return {&last_, std::move(rows)};
  }

 private:
  Backend& backend_;
  Capture last_;
};

}  // namespace

std::unique_ptr<FrameSource> Backend::frame_source() { return std::make_unique<FullCaptures>(*this); }

// The commands are real processes, so their limit runs on the real clock, not
// on the backend's (which a fake backend may drive virtually). Their standard
// input is not ours: that is the protocol's.
constexpr double kClipboardCommandLimit = 3;

std::optional<std::string> Backend::read_clipboard() {
  const sys::Outcome r = sys::run({text_entry().clipboard_read, std::nullopt, true, kClipboardCommandLimit});
  if (r.status != sys::Outcome::Status::Finished || !utf8_valid(r.err)) return std::nullopt;
  return r.out;
}

bool Backend::write_clipboard(const std::string& text) {
  // The writer may stay behind as the selection owner (xclip does): it gets
  // /dev/null for its output, so it holds no descriptor of ours.
  return sys::run({text_entry().clipboard_write, text, false, kClipboardCommandLimit}).status ==
         sys::Outcome::Status::Finished;
}

void Backend::sleep_seconds(double s) {
  if (!(s > 0)) return;  // also NaN
  // A day is far beyond any wait of the control layer and keeps the
  // conversion to the clock's integer ticks from overflowing.
  std::this_thread::sleep_for(std::chrono::duration<double>(std::fmin(s, 86400.0)));
}

}  // namespace mirevo::platform
