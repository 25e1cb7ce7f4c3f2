// The main display as a ScreenCaptureKit stream sends it, for every frame
// source of the backend. Objective-C++ only.
#pragma once

#include <functional>
#include <memory>

#include "platform/macos/macos_capture.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

class ScreenStream;

// One stream for the backend: `source` gives what it shows, `displays` the
// count of display changes now (a change starts it anew), `ended` hears
// how the system ended it (an error of ScreenCaptureKit's domain or not,
// and its code).
std::shared_ptr<ScreenStream> make_screen_stream(std::function<Screen::StreamSource()> source,
                                                 std::function<unsigned long()> displays,
                                                 std::function<void(bool, long)> ended);

// One consumer's frames from the stream; `full` captures the screen while
// the stream has no image that stands for it.
std::unique_ptr<FrameSource> stream_frames(std::shared_ptr<ScreenStream> stream, std::function<Capture()> full);

}  // namespace mirevo::platform::macos
