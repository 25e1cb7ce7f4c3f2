#import <CoreGraphics/CoreGraphics.h>
#import <CoreVideo/CoreVideo.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bus/bus.h"
#include "platform/macos/macos_capture.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {
namespace {

// The plain C++ codes against the SDK's own.
static_assert(kUserDeclined == SCStreamErrorUserDeclined && kUserStopped == SCStreamErrorUserStopped);

// A capture that takes longer than this is a hung one: an error, never a
// hung call.
constexpr double kCaptureTimeout = 5.0;

// A capture's result, shared with its completion handler: a handler that
// comes after the wait gave up releases the image itself.
struct Pending {
  std::mutex lock;
  CGImageRef image = nullptr;
  CaptureFault fault;
  bool abandoned = false;
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  ~Pending() {
    if (image) CGImageRelease(image);
  }
};

// Named field by field: a designated initializer must name every field
// (Xcode's clang warns of one left out, an error under -Werror).
CaptureFault fault_at(CaptureFault::Stage stage, bool timed_out = false) {
  CaptureFault f;
  f.stage = stage;
  f.timed_out = timed_out;
  return f;
}

CaptureFault fault_of(NSError* error, CaptureFault::Stage stage) {
  CaptureFault f;
  f.stage = stage;
  f.screencapturekit_error = [error.domain isEqualToString:SCStreamErrorDomain];
  f.code = static_cast<long>(error.code);
  const char* text = error.localizedDescription.UTF8String;
  f.description = text ? text : "";
  return f;
}

Capture to_capture(CGImageRef image) {
  const size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
  if (is_bgra(static_cast<std::uint32_t>(CGImageGetBitmapInfo(image)), CGImageGetBitsPerPixel(image))) {
    CFDataRef bytes = CGDataProviderCopyData(CGImageGetDataProvider(image));
    if (!bytes) throw Error("주 디스플레이를 캡처했지만 이미지의 픽셀을 읽을 수 없습니다.");
    Capture c = capture_from_rows(CFDataGetBytePtr(bytes), CGImageGetBytesPerRow(image), static_cast<int>(w),
                                  static_cast<int>(h));
    CFRelease(bytes);
    return c;
  }
  // Any other layout: drawn into B, G, R, A rows.
  std::vector<std::uint8_t> rows(w * h * 4);
  CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
  // The alpha info is a named enum, the byte order an options constant:
  // combined as the plain numbers both are.
  const uint32_t info = static_cast<uint32_t>(kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little;
  CGContextRef ctx = CGBitmapContextCreate(rows.data(), w, h, 8, w * 4, srgb, info);
  CGColorSpaceRelease(srgb);
  if (!ctx) throw Error("주 디스플레이를 캡처했지만 이미지를 변환할 수 없습니다.");
  CGContextDrawImage(ctx, CGRectMake(0, 0, w, h), image);
  CGContextRelease(ctx);
  return capture_from_rows(rows.data(), w * 4, static_cast<int>(w), static_cast<int>(h));
}

}  // namespace

SCStreamConfiguration* configuration_for(SCContentFilter* filter) {
  SCStreamConfiguration* config = [[SCStreamConfiguration alloc] init];
  config.width = static_cast<size_t>(std::lround(filter.contentRect.size.width * filter.pointPixelScale));
  config.height = static_cast<size_t>(std::lround(filter.contentRect.size.height * filter.pointPixelScale));
  config.pixelFormat = kCVPixelFormatType_32BGRA;
  config.colorSpaceName = kCGColorSpaceSRGB;
  config.showsCursor = NO;
  return config;
}

Screen::Screen() { CGDisplayRegisterReconfigurationCallback(&Screen::displays_changed, this); }

Screen::~Screen() { CGDisplayRemoveReconfigurationCallback(&Screen::displays_changed, this); }

Capture Screen::capture() {
  Capture out;
  pooled([&] { out = capture_now(); });
  return out;
}

DisplayInfo Screen::display() {
  const CGDirectDisplayID id = CGMainDisplayID();
  const CGRect bounds = CGDisplayBounds(id);
  DisplayInfo info;
  info.logical = {static_cast<int>(std::lround(bounds.size.width)), static_cast<int>(std::lround(bounds.size.height))};
  info.physical = {info.logical.w, info.logical.h};
  if (CGDisplayModeRef mode = CGDisplayCopyDisplayMode(id)) {
    info.physical = {static_cast<int>(CGDisplayModeGetPixelWidth(mode)),
                     static_cast<int>(CGDisplayModeGetPixelHeight(mode))};
    CGDisplayModeRelease(mode);
  }
  info.scale = info.logical.w ? static_cast<double>(info.physical.w) / info.logical.w : 1.0;
  return info;
}

void Screen::sharing_ended(bool screencapturekit_error, long code) {
  bool stopped = false;
  {
    std::lock_guard lock(consent_lock_);
    stopped = consent_.ended(screencapturekit_error, code);
  }
  if (stopped) bus::set_paused(true, kSharingStoppedPause);
}

void Screen::require_consent() {
  const bool blocked = bus::is_blocked().first;
  std::lock_guard lock(consent_lock_);
  if (!consent_.may_capture(blocked)) throw Error(sharing_stopped_message());
}

Capture Screen::capture_now() {
  require_consent();
  std::lock_guard one_at_a_time(capture_lock_);
  // The display system first: a process whose first contact is
  // ScreenCaptureKit has been seen to abort.
  const CGDirectDisplayID main_display = CGMainDisplayID();
  try {
    SCContentFilter* filter = filter_for(main_display);
    SCStreamConfiguration* config = configuration_for(filter);
    auto pending = std::make_shared<Pending>();
    [SCScreenshotManager captureImageWithFilter:filter
                                  configuration:config
                              completionHandler:^(CGImageRef image, NSError* error) {
                                std::lock_guard lock(pending->lock);
                                if (image && !pending->abandoned) pending->image = CGImageRetain(image);
                                if (error) pending->fault = fault_of(error, CaptureFault::Stage::Image);
                                dispatch_semaphore_signal(pending->done);
                              }];
    if (!wait(pending->done, kCaptureTimeout)) {
      std::lock_guard lock(pending->lock);
      pending->abandoned = true;
      throw capture_error(fault_at(CaptureFault::Stage::Image, true));
    }
    std::lock_guard lock(pending->lock);
    if (!pending->image) throw capture_error(pending->fault);
    return to_capture(pending->image);
  } catch (const Error& e) {
    filter_ = nil;  // nothing is kept across a failure
    // Declined: the person is asked once, in case the system has not
    // asked yet (it shows its own prompt only on a request).
    if (e.kind == ErrorKind::Permission && !CGPreflightScreenCaptureAccess()) {
      static std::once_flag asked;
      std::call_once(asked, [] { CGRequestScreenCaptureAccess(); });
    }
    throw;
  }
}

// Under capture_lock_. The display filter is kept until the set of
// displays changes: asking for the shareable content is the slow part of
// a still screen's capture.
SCContentFilter* Screen::filter_for(CGDirectDisplayID main_display) {
  const unsigned long changes = display_changes_.load();
  if (!filter_ || filter_display_ != main_display || filter_changes_ != changes) {
    filter_ = nil;
    SCDisplay* display = main_screen(main_display);
    filter_ = [[SCContentFilter alloc] initWithDisplay:display excludingWindows:@[]];
    filter_display_ = main_display;
    filter_changes_ = changes;
  }
  return filter_;
}

Screen::StreamSource Screen::stream_source() {
  require_consent();
  StreamSource source;
  std::lock_guard one_at_a_time(capture_lock_);
  const CGDirectDisplayID main_display = CGMainDisplayID();
  try {
    source.filter = filter_for(main_display);
    source.displays = filter_changes_;
  } catch (const Error&) {
    filter_ = nil;
    throw;
  }
  return source;
}

void Screen::displays_changed(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void* self) {
  ++static_cast<Screen*>(self)->display_changes_;
}

SCDisplay* Screen::main_screen(CGDirectDisplayID id) {
  // The handler's state outlives a wait that gave up.
  struct Listing {
    std::mutex lock;
    SCShareableContent* content = nil;
    CaptureFault fault = fault_at(CaptureFault::Stage::Content);
    dispatch_semaphore_t got = dispatch_semaphore_create(0);
  };
  auto listing = std::make_shared<Listing>();
  [SCShareableContent getShareableContentWithCompletionHandler:^(SCShareableContent* c, NSError* error) {
    std::lock_guard lock(listing->lock);
    listing->content = c;
    if (error) listing->fault = fault_of(error, CaptureFault::Stage::Content);
    dispatch_semaphore_signal(listing->got);
  }];
  if (!wait(listing->got, kCaptureTimeout)) throw capture_error(fault_at(CaptureFault::Stage::Content, true));
  std::lock_guard lock(listing->lock);
  if (!listing->content) throw capture_error(listing->fault);
  for (SCDisplay* d in listing->content.displays)
    if (d.displayID == id) return d;
  throw Error("주 디스플레이를 찾을 수 없습니다.", ErrorKind::DisplayUnavailable);
}

}  // namespace mirevo::platform::macos
