// The main display on a Mac: its size, and captures of it through
// ScreenCaptureKit, one at a time. Objective-C++ only.
#pragma once

#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <atomic>
#include <mutex>

#include "platform/macos/mac_logic.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

// The display at its own pixels, without the pointer (as the captures on
// Linux), in the seam's B, G, R, A.
SCStreamConfiguration* configuration_for(SCContentFilter* filter);

class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // ScreenCaptureKit decides: the preflight check is asked only to know
  // whether asking the person once may help. Any thread.
  Capture capture();
  DisplayInfo display();

  // What a stream shows: the filter of the captures, and the count of
  // display changes it was made at.
  struct StreamSource {
    SCContentFilter* filter = nil;
    unsigned long displays = 0;
  };
  StreamSource stream_source();
  // Any display added, removed, moved or changed in mode, counted.
  unsigned long display_changes() const { return display_changes_.load(); }
  // How the system ended the stream (an error of ScreenCaptureKit's domain
  // or not, and its code): the person's stop of the sharing pauses control,
  // and nothing is captured until they let it go on.
  void sharing_ended(bool screencapturekit_error, long code);

 private:
  void require_consent();
  Capture capture_now();
  SCContentFilter* filter_for(CGDirectDisplayID main_display);
  SCDisplay* main_screen(CGDirectDisplayID id);
  static void displays_changed(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void* self);

  std::mutex capture_lock_;
  // Under capture_lock_: the filter of the last capture and its display.
  SCContentFilter* filter_ = nil;
  CGDirectDisplayID filter_display_ = 0;
  unsigned long filter_changes_ = 0;  // display_changes_ when it was made
  std::atomic<unsigned long> display_changes_{0};
  std::mutex consent_lock_;
  SharingConsent consent_;  // under consent_lock_
};

}  // namespace mirevo::platform::macos
