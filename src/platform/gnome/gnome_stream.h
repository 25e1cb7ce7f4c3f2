// The screen as mutter streams it over PipeWire: connected once and kept
// running, so that a capture is a copy of the newest frame (mutter sends one
// on connect and then one per change) and the pointer's position comes with
// the frames' cursor metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::gnome {

class Stream {
 public:
  // Connects to the PipeWire node; throws Error when it cannot.
  explicit Stream(std::uint32_t node);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A copy of the newest frame, waiting up to `timeout` seconds for the
  // first; throws Error when none comes or the stream failed. `number`, when
  // given, gets the frame's number (see frames()).
  Capture latest(double timeout, unsigned long* number = nullptr);
  // Brings `kept`, a copy of frame number `seen` (or empty), up to the
  // newest frame, waiting as latest() does, and returns the rows that
  // changed; sets `seen`. When every frame since `seen` said what it
  // damaged, only those rows are compared (and copied where they differ);
  // otherwise every row is. `kept` empty or of another size: it becomes a
  // full copy and the rows are unknown (nullopt). Throws as latest().
  std::optional<std::vector<RowRange>> refresh(Capture& kept, unsigned long& seen, double timeout);
  // How many frames with pixels have come so far: the same number, the same
  // picture.
  unsigned long frames();
  // The size of the frames, once the stream has agreed on one.
  std::optional<PhysicalSize> size();
  // Where the pointer is in frame pixels and how many cursor reports have
  // come so far; nullopt while the stream has not said (or the pointer is
  // off this monitor).
  struct Cursor {
    int x = 0, y = 0;
    unsigned long reports = 0;
  };
  std::optional<Cursor> cursor();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirevo::platform::gnome
