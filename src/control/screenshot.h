// Screenshots: the assistant's scaled image and the dashboard's full-size
// frames. Each keeps a stream of its own (a frame source and an incremental
// encoder), so a call pays only for what changed on the screen since the
// previous call of the same kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/coords.h"

namespace mirevo::control {

struct Picture {
  std::string bytes;
  std::string mime_type = "image/png";
  int w = 0, h = 0;
  int quality = 0;  // a JPEG's quality; 0 for PNG
};

// A fresh full-resolution capture as PNG (RGB, no alpha). Any thread; logs
// nothing.
Picture _grab_full();

// The dashboard's live view: the next frame of its stream as a full-size
// PNG with the rows that changed since the stream's previous frame
// (nullopt: unknown), or nothing when the screen has not changed. `full`:
// capture everything whatever the display reports. One thread at a time;
// logs nothing.
struct LiveFrame {
  std::string png;
  int width = 0, height = 0;
  std::optional<std::vector<RowRange>> changed;
};
std::optional<LiveFrame> _live_frame(bool full);
// Rows [y0, y1) of the live view's newest frame as a PNG of their own.
std::string _live_rows_png(int y0, int y1);

// The bytes of the plainest screenshot `width` pixels wide: a screen of one
// colour, as tall as it is wide (few screens are taller). A screenshot at
// that width never takes less, so a result limit that cannot hold this one
// holds none. Any thread; touches no display.
std::size_t plainest_screenshot_bytes(int width);

// Makes, on a thread of its own, what the first screenshot needs (the frame
// source with its display connection and change tracking, the geometry, the
// encoder's kept image for images of at most `max_bytes`), so that it costs
// no more than the next; a screenshot asked for meanwhile waits for that
// work instead of doing it again. Returns at once; a failure is left for the
// first screenshot to meet again and report. Logs nothing.
void prepare_screenshots(std::size_t max_bytes);

// The screen as it is now, scaled by the image factor; logs "screenshot". PNG, or,
// when the PNG would be larger than `max_bytes`, a JPEG of the same pixels
// that fits (said once per process on stderr). Throws when nothing fits.
Picture screenshot(std::size_t max_bytes = SIZE_MAX);

}  // namespace mirevo::control
