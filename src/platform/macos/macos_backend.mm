// The macOS backend: ScreenCaptureKit for the screen, CGEvent for pointer,
// wheel and keys, the keyboard layout through the Text Input Sources, pbcopy
// and pbpaste for the clipboard. Every decision that can be plain C++ lives in
// mac_logic.cpp; this file makes the system calls.
//
// Threads: the main thread turns its run loop (run_main), which serves the
// main queue; keyboard, input source and event calls hop onto it (the system
// asserts on the main thread for some of them). Captures wait on their
// caller's thread, one at a time, for a completion that comes on a queue of
// ScreenCaptureKit's own; a stream's frames come on a queue of ours. Every
// Objective-C path on a thread or queue of ours runs in an autorelease pool
// (pooled).
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>
#import <CoreMedia/CoreMedia.h>
#import <CoreVideo/CoreVideo.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/guardian.h"
#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_backend.h"
#include "platform/macos/macos_elements.h"

// The text to paste, offered on the pasteboard without its data: the
// system asks for the data when an application pastes, which is how the
// backend learns that the paste was taken. Runs on the main thread.
@interface MirevoPasteOffer : NSObject <NSPasteboardItemDataProvider>
- (instancetype)initWithText:(const std::string&)text taken:(std::function<void()>)taken;
@end

@implementation MirevoPasteOffer {
  std::string text_;
  std::function<void()> taken_;
}

- (instancetype)initWithText:(const std::string&)text taken:(std::function<void()>)taken {
  if ((self = [super init])) {
    text_ = text;
    taken_ = std::move(taken);
  }
  return self;
}

- (void)pasteboard:(NSPasteboard*)pasteboard item:(NSPasteboardItem*)item provideDataForType:(NSPasteboardType)type {
  (void)pasteboard;
  [item setData:[NSData dataWithBytes:text_.data() length:text_.size()] forType:type];
  if (taken_) taken_();
}
@end

// A screen stream's receiver: its frames, on the queue given when it was
// added, and its end, when the system stops it with an error. Hands both to
// C++ handlers, which throw nothing.
@interface MirevoStreamOutput : NSObject <SCStreamOutput, SCStreamDelegate>
- (instancetype)initWithFrames:(std::function<void(SCStream*, CMSampleBufferRef)>)frames
                         ended:(std::function<void(SCStream*)>)ended;
@end

@implementation MirevoStreamOutput {
  std::function<void(SCStream*, CMSampleBufferRef)> frame_;
  std::function<void(SCStream*)> ended_;
}

- (instancetype)initWithFrames:(std::function<void(SCStream*, CMSampleBufferRef)>)frames
                         ended:(std::function<void(SCStream*)>)ended {
  if ((self = [super init])) {
    frame_ = std::move(frames);
    ended_ = std::move(ended);
  }
  return self;
}

- (void)stream:(SCStream*)stream didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer ofType:(SCStreamOutputType)type {
  if (type != SCStreamOutputTypeScreen) return;
  @autoreleasepool {
    frame_(stream, sampleBuffer);
  }
}

- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
  (void)error;
  @autoreleasepool {
    ended_(stream);
  }
}
@end

namespace mirevo::platform::macos {
namespace {

// The plain C++ tables against the SDK's own constants.
static_assert(static_cast<int>(MouseEvent::LeftDown) == kCGEventLeftMouseDown);
static_assert(static_cast<int>(MouseEvent::OtherDragged) == kCGEventOtherMouseDragged);
static_assert(kFlagCommand == kCGEventFlagMaskCommand);
static_assert(kFlagShift == kCGEventFlagMaskShift);
static_assert(kVK_Return == 0x24 && kVK_Delete == 0x33 && kVK_ForwardDelete == 0x75 && kVK_Space == 0x31);

// A capture that takes longer than this is a hung one: an error, never a
// hung call.
constexpr double kCaptureTimeout = 5.0;

// How long the first character waits after the input source was switched
// for typing, so the focused application has taken the switch.
constexpr int kSourceSettleMs = 100;

// Runs `fn` in an autorelease pool of its own: our long-lived threads have
// none, and what the system autoreleases there would pile up for hours. A
// failure is carried out of the pool, whose end an exception would skip.
void pooled(const std::function<void()>& fn) {
  std::exception_ptr failure;
  @autoreleasepool {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs `fn` on the main queue (served by the main thread's run loop) and
// waits for it; a failure inside comes back out here (no exception may
// cross a block).
void on_main(const std::function<void()>& fn) {
  if (pthread_main_np()) return pooled(fn);
  __block std::exception_ptr failure;
  const std::function<void()>* job = &fn;
  dispatch_sync(dispatch_get_main_queue(), ^{
    try {
      pooled(*job);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

// A run loop returns at once when it has nothing to wait for: a timer that
// never fires keeps the main thread's waiting for the main queue.
void keep_alive(CFRunLoopTimerRef, void*) {}

bool wait(dispatch_semaphore_t s, double seconds) {
  return dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC))) == 0;
}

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

// Every event we post carries this in its user-data field, so that the
// event tap below tells ours from the person's.
constexpr int64_t kOurEvents = 0x6d697265766f;  // "mirevo"

// The person's own input, seen by a listen-only event tap on a thread of
// its own: pointer motion added up since it was last taken, and the keys and
// buttons the person holds. Events that carry our mark are left out; so
// the pointer's place, whose reports lag behind what we post, is not needed.
class PersonTap {
 public:
  // Starts the tap once; false while the system refuses one (it needs the
  // Accessibility permission, and Input Monitoring for keys).
  bool running() {
    std::unique_lock lock(lock_);
    if (state_ == State::Running) return true;
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (state_ == State::Starting || now - tried_at_ < 5.0) return false;
    tried_at_ = now;
    state_ = State::Starting;
    lock.unlock();
    std::thread([this] { run(); }).detach();
    lock.lock();
    started_.wait_for(lock, std::chrono::seconds(1), [this] { return state_ != State::Starting; });
    return state_ == State::Running;
  }

  Hands take() {
    Hands h;
    if (!running()) return h;
    std::lock_guard lock(lock_);
    h.moved = LogicalPos{dx_, dy_};
    dx_ = dy_ = 0;
    // An up event the tap missed (while the system had it switched off)
    // must not leave a key held for good: the hardware's own state says.
    std::erase_if(keys_, [](int64_t code) {
      return !CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, static_cast<CGKeyCode>(code));
    });
    for (const auto& [bit, button] : {std::pair{1, kCGMouseButtonLeft}, std::pair{2, kCGMouseButtonRight},
                                      std::pair{4, kCGMouseButtonCenter}})
      if ((buttons_ & bit) && !CGEventSourceButtonState(kCGEventSourceStateHIDSystemState, button)) buttons_ &= ~bit;
    h.holding = !keys_.empty() || buttons_ != 0;
    return h;
  }

 private:
  enum class State { Off, Starting, Running };

  void run() {
    const CGEventMask mask =
        CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDragged) |
        CGEventMaskBit(kCGEventRightMouseDragged) | CGEventMaskBit(kCGEventOtherMouseDragged) |
        CGEventMaskBit(kCGEventLeftMouseDown) | CGEventMaskBit(kCGEventLeftMouseUp) |
        CGEventMaskBit(kCGEventRightMouseDown) | CGEventMaskBit(kCGEventRightMouseUp) |
        CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp) |
        CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) | CGEventMaskBit(kCGEventFlagsChanged);
    CFMachPortRef port = CGEventTapCreate(kCGSessionEventTap, kCGTailAppendEventTap, kCGEventTapOptionListenOnly,
                                          mask, &PersonTap::on_event, this);
    CFRunLoopSourceRef source = port ? CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0) : nullptr;
    {
      std::lock_guard lock(lock_);
      port_ = port;
      state_ = source ? State::Running : State::Off;
    }
    started_.notify_all();
    if (!source) {
      if (port) CFRelease(port);
      return;
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    CGEventTapEnable(port, true);
    CFRunLoopRun();  // for the life of the process
  }

  static CGEventRef on_event(CGEventTapProxy, CGEventType type, CGEventRef e, void* info) {
    auto* self = static_cast<PersonTap*>(info);
    std::lock_guard lock(self->lock_);
    // The system switches a tap off that it finds slow; it is only listening.
    if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
      if (self->port_) CGEventTapEnable(self->port_, true);
      return e;
    }
    if (CGEventGetIntegerValueField(e, kCGEventSourceUserData) == kOurEvents) return e;
    switch (type) {
      case kCGEventMouseMoved:
      case kCGEventLeftMouseDragged:
      case kCGEventRightMouseDragged:
      case kCGEventOtherMouseDragged:
        self->dx_ += static_cast<double>(CGEventGetIntegerValueField(e, kCGMouseEventDeltaX));
        self->dy_ += static_cast<double>(CGEventGetIntegerValueField(e, kCGMouseEventDeltaY));
        break;
      case kCGEventLeftMouseDown: self->buttons_ |= 1; break;
      case kCGEventLeftMouseUp: self->buttons_ &= ~1; break;
      case kCGEventRightMouseDown: self->buttons_ |= 2; break;
      case kCGEventRightMouseUp: self->buttons_ &= ~2; break;
      case kCGEventOtherMouseDown: self->buttons_ |= 4; break;
      case kCGEventOtherMouseUp: self->buttons_ &= ~4; break;
      case kCGEventKeyDown: self->keys_.insert(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode)); break;
      case kCGEventKeyUp: self->keys_.erase(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode)); break;
      case kCGEventFlagsChanged: {
        // A modifier key went down or up: one event each way. Caps Lock
        // locks rather than being held.
        const int64_t code = CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode);
        if (code == kVK_CapsLock) break;
        if (!self->keys_.erase(code)) self->keys_.insert(code);
        break;
      }
      default: break;
    }
    return e;
  }

  std::mutex lock_;
  std::condition_variable started_;
  State state_ = State::Off;
  double tried_at_ = -1e9;
  CFMachPortRef port_ = nullptr;
  double dx_ = 0, dy_ = 0;
  std::set<int64_t> keys_;  // the person's, by virtual key code
  int buttons_ = 0;         // the person's: 1 left, 2 right, 4 other
};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The display at its own pixels, without the pointer (as the captures on
// Linux), in the seam's B, G, R, A.
SCStreamConfiguration* configuration_for(SCContentFilter* filter) {
  SCStreamConfiguration* config = [[SCStreamConfiguration alloc] init];
  config.width = static_cast<size_t>(std::lround(filter.contentRect.size.width * filter.pointPixelScale));
  config.height = static_cast<size_t>(std::lround(filter.contentRect.size.height * filter.pointPixelScale));
  config.pixelFormat = kCVPixelFormatType_32BGRA;
  config.colorSpaceName = kCGColorSpaceSRGB;
  config.showsCursor = NO;
  return config;
}

// A dirty rectangle as the frame's attachments hold it: a CGRect in an
// NSValue, or a CGRect's dictionary form.
bool rect_of(id value, CGRect& out) {
  if ([value isKindOfClass:[NSDictionary class]])
    return CGRectMakeWithDictionaryRepresentation((__bridge CFDictionaryRef)value, &out);
  if ([value isKindOfClass:[NSValue class]] && std::strcmp([(NSValue*)value objCType], @encode(CGRect)) == 0) {
    [(NSValue*)value getValue:&out size:sizeof out];
    return true;
  }
  return false;
}

// What a stream frame's attachments tell: its status, and the rows of an
// image `height` pixels tall that its dirty rectangles cover (unknown when
// it has none, or any in a form not known here).
struct FrameInfo {
  std::optional<long> status;
  std::optional<std::vector<RowRange>> rows;
};

FrameInfo frame_info(CMSampleBufferRef sample, double pixels_per_point, int height) {
  FrameInfo info;
  CFArrayRef all = CMSampleBufferGetSampleAttachmentsArray(sample, false);
  if (!all || CFArrayGetCount(all) < 1) return info;
  NSDictionary* attachments = (__bridge NSDictionary*)static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, 0));
  if (![attachments isKindOfClass:[NSDictionary class]]) return info;
  id status = attachments[SCStreamFrameInfoStatus];
  if ([status isKindOfClass:[NSNumber class]]) info.status = static_cast<long>([(NSNumber*)status integerValue]);
  id dirty = attachments[SCStreamFrameInfoDirtyRects];
  if (![dirty isKindOfClass:[NSArray class]]) return info;
  std::vector<DirtyRect> rects;
  for (id each in (NSArray*)dirty) {
    CGRect r;
    if (!rect_of(each, r)) return info;
    rects.push_back({r.origin.x, r.origin.y, r.size.width, r.size.height});
  }
  info.rows = dirty_rows(rects, pixels_per_point, height);
  return info;
}

// The main display as a ScreenCaptureKit stream sends it, for every frame
// source of the backend: the latest image, held as the stream gave it (a
// buffer the stream does not reuse while it is held), and for each
// consumer the rows changed since its last frame (StreamLedger). The
// stream starts when a frame is first asked for, and runs as StreamRun
// says. Frames come on a queue of ours; consumers ask from their threads.
class ScreenStream : public std::enable_shared_from_this<ScreenStream> {
 public:
  // What the stream shows, and the count of display changes it was made at.
  struct Source {
    SCContentFilter* filter = nil;
    unsigned long displays = 0;
  };
  ScreenStream(std::function<Source()> source, std::function<unsigned long()> displays)
      : source_(std::move(source)), displays_(std::move(displays)),
        queue_(dispatch_queue_create("mirevo.screen-stream", DISPATCH_QUEUE_SERIAL)) {}

  ~ScreenStream() {
    SCStream* stream = nil;
    {
      std::lock_guard lock(lock_);
      stream = end_locked();
    }
    stop(stream);
  }

  int join() {
    std::lock_guard lock(lock_);
    return ledger_.join();
  }
  void leave(int consumer) {
    std::lock_guard lock(lock_);
    ledger_.leave(consumer);
  }

  // The latest image, retained for the caller, and the rows changed since
  // the consumer's last call; no image while none stands for the screen
  // (the stream not running, starting, failed, or the display blank): the
  // caller captures in full then.
  struct Taken {
    CVPixelBufferRef image = nullptr;
    std::optional<std::vector<RowRange>> rows;
  };
  Taken take(int consumer) {
    run_if_due();
    std::lock_guard lock(lock_);
    run_.asked(now_seconds());
    if (!ledger_.current() || !latest_) return {};
    Taken t;
    t.rows = ledger_.take(consumer);
    t.image = CVPixelBufferRetain(latest_);
    return t;
  }

 private:
  // How often the stream may send a frame: the live view's pace.
  static constexpr int kFramesPerSecond = 30;
  // Buffers the stream has to fill while we hold one (the default is 3).
  static constexpr NSInteger kQueueDepth = 5;
  // A started stream sends the screen as it is at once; a frame asked for
  // meanwhile waits this long for it, and is a full capture after that.
  static constexpr auto kFirstImage = std::chrono::milliseconds(500);

  // Starts the stream when it is due, or anew when the displays changed.
  void run_if_due() {
    std::lock_guard one_start(start_lock_);
    SCStream* old = nil;
    bool due = false;
    {
      std::lock_guard lock(lock_);
      if (run_.running() && displays_() != displays_at_) {
        old = end_locked();
        run_.stopped();
      }
      due = !run_.running() && run_.should_start(now_seconds());
    }
    stop(old);
    if (due) start();
  }

  void start() {
    try {
      const Source source = source_();
      SCStreamConfiguration* config = configuration_for(source.filter);
      config.minimumFrameInterval = CMTimeMake(1, kFramesPerSecond);
      config.queueDepth = kQueueDepth;
      if (!output_) {
        std::weak_ptr<ScreenStream> weak = weak_from_this();
        auto frames = [weak](SCStream* stream, CMSampleBufferRef sample) {
          if (auto s = weak.lock()) s->on_frame(stream, sample);
        };
        auto ended = [weak](SCStream* stream) {
          if (auto s = weak.lock()) s->on_ended(stream);
        };
        output_ = [[MirevoStreamOutput alloc] initWithFrames:frames ended:ended];
      }
      SCStream* stream = [[SCStream alloc] initWithFilter:source.filter configuration:config delegate:output_];
      NSError* error = nil;
      if (![stream addStreamOutput:output_ type:SCStreamOutputTypeScreen sampleHandlerQueue:queue_ error:&error]) {
        std::lock_guard lock(lock_);
        run_.failed(now_seconds());
        return;
      }
      {
        std::lock_guard lock(lock_);
        stream_ = stream;
        displays_at_ = source.displays;
        pixels_per_point_ = source.filter.pointPixelScale;
        ledger_.restart();
      }
      // The handler's state outlives a wait that gave up.
      struct Starting {
        std::atomic<bool> failed{false};
        dispatch_semaphore_t done = dispatch_semaphore_create(0);
      };
      auto starting = std::make_shared<Starting>();
      [stream startCaptureWithCompletionHandler:^(NSError* e) {
        if (e) starting->failed = true;
        dispatch_semaphore_signal(starting->done);
      }];
      const bool started = wait(starting->done, kCaptureTimeout) && !starting->failed;
      std::unique_lock lock(lock_);
      if (!started || stream_ != stream) {
        if (stream_ == stream) (void)end_locked();
        run_.failed(now_seconds());
        lock.unlock();
        stop(stream);
        return;
      }
      run_.started(now_seconds());
      first_image_.wait_for(lock, kFirstImage, [&] { return ledger_.current() || stream_ != stream; });
    } catch (const Error&) {
      // No display filter (no permission, no display): full captures say why.
      std::lock_guard lock(lock_);
      run_.failed(now_seconds());
    }
  }

  // On the stream's queue. A failure here (out of memory) leaves no image
  // standing: full captures until the next one.
  void on_frame(SCStream* stream, CMSampleBufferRef sample) {
    SCStream* ended = nil;
    {
      std::lock_guard lock(lock_);
      if (stream != stream_ || !sample) return;
      try {
        ended = take_frame(sample);
      } catch (...) {
        if (latest_) CVPixelBufferRelease(latest_);
        latest_ = nullptr;
        ledger_.restart();
      }
    }
    stop(ended);
  }

  // Under lock_: the frame's news; the stream to stop, if it ended or idles.
  SCStream* take_frame(CMSampleBufferRef sample) {
    CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
    int width = 0, height = 0;
    bool readable = false;
    if (image) {
      width = static_cast<int>(CVPixelBufferGetWidth(image));
      height = static_cast<int>(CVPixelBufferGetHeight(image));
      readable = StreamCopy::readable(CVPixelBufferGetPixelFormatType(image), CVPixelBufferIsPlanar(image),
                                      CVPixelBufferGetBytesPerRow(image), width, height);
    }
    const FrameInfo info = frame_info(sample, pixels_per_point_, height);
    const double now = now_seconds();
    switch (ledger_.on_frame(info.status, readable, width, height, info.rows)) {
      case StreamLedger::News::NewImage:
        if (latest_) CVPixelBufferRelease(latest_);
        latest_ = CVPixelBufferRetain(image);
        first_image_.notify_all();
        break;
      case StreamLedger::News::Same:
        break;
      case StreamLedger::News::NoImage:
        if (latest_) CVPixelBufferRelease(latest_);
        latest_ = nullptr;
        break;
      case StreamLedger::News::Ended:
        run_.failed(now);
        return end_locked();
    }
    if (!run_.idle(now)) return nil;
    run_.stopped();
    return end_locked();
  }

  // The system stopped the stream (an error, the display gone, the
  // permission taken back): full captures until it is tried again.
  void on_ended(SCStream* stream) {
    std::lock_guard lock(lock_);
    if (stream != stream_) return;
    (void)end_locked();
    run_.failed(now_seconds());
    first_image_.notify_all();
  }

  // Under lock_: forgets the stream and its image; the caller stops it.
  SCStream* end_locked() {
    SCStream* stream = stream_;
    stream_ = nil;
    if (latest_) CVPixelBufferRelease(latest_);
    latest_ = nullptr;
    ledger_.restart();
    return stream;
  }

  static void stop(SCStream* stream) {
    if (stream) [stream stopCaptureWithCompletionHandler:nil];
  }

  std::function<Source()> source_;
  std::function<unsigned long()> displays_;
  dispatch_queue_t queue_;
  MirevoStreamOutput* output_ = nil;  // under start_lock_
  std::mutex start_lock_;             // one start at a time
  std::mutex lock_;                   // all below
  std::condition_variable first_image_;
  SCStream* stream_ = nil;
  unsigned long displays_at_ = 0;
  double pixels_per_point_ = 1;
  CVPixelBufferRef latest_ = nullptr;
  StreamLedger ledger_;
  StreamRun run_;
};

// One consumer's frames: the stream's latest image, taken over in the rows
// it reported changed (StreamCopy); a full capture compared row by row while
// the stream has none. After forget() the frame is a capture of its own, so
// that even a change the stream never sent a frame for shows.
class StreamFrames final : public FrameSource {
 public:
  StreamFrames(Backend& backend, std::shared_ptr<ScreenStream> stream)
      : backend_(backend), stream_(std::move(stream)), id_(stream_->join()) {}
  ~StreamFrames() override { stream_->leave(id_); }

  Frame next() override {
    Frame out;
    pooled([&] {
      ScreenStream::Taken t = stream_->take(id_);
      if (t.image && forgotten_) {
        CVPixelBufferRelease(t.image);
        t.image = nullptr;
      }
      forgotten_ = false;
      if (t.image && CVPixelBufferLockBaseAddress(t.image, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        CVPixelBufferRelease(t.image);
        t.image = nullptr;
      }
      if (!t.image) {
        out = copy_.from_capture(backend_.capture());
        return;
      }
      struct Held {
        CVPixelBufferRef image;
        ~Held() {
          CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
          CVPixelBufferRelease(image);
        }
      } held{t.image};
      const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(t.image));
      if (!base) {
        out = copy_.from_capture(backend_.capture());
        return;
      }
      out = copy_.from_stream({base, CVPixelBufferGetBytesPerRow(t.image), static_cast<int>(CVPixelBufferGetWidth(t.image)),
                               static_cast<int>(CVPixelBufferGetHeight(t.image))},
                              std::move(t.rows));
    });
    return out;
  }

  void forget() override {
    forgotten_ = true;
    copy_.forget();
  }

 private:
  Backend& backend_;
  std::shared_ptr<ScreenStream> stream_;
  int id_;
  StreamCopy copy_;
  bool forgotten_ = false;
};

class MacBackend final : public Backend {
 public:
  MacBackend() : source_(CGEventSourceCreate(kCGEventSourceStateCombinedSessionState)) {
    // The person's own input is not held back after ours.
    if (source_) CGEventSourceSetLocalEventsSuppressionInterval(source_, 0);
    // Marks every event made from this source as ours.
    if (source_) CGEventSourceSetUserData(source_, kOurEvents);
    CGDisplayRegisterReconfigurationCallback(&MacBackend::displays_changed, this);
  }
  ~MacBackend() override {
    CGDisplayRemoveReconfigurationCallback(&MacBackend::displays_changed, this);
    if (source_) CFRelease(source_);
  }

  std::string name() const override { return "macos"; }

  // The main thread turns its run loop for good (it serves the main queue
  // there, on the main thread itself, where the input source calls expect
  // to be); the serving thread ends the process once it has shut
  // everything down.
  int run_main(const std::function<int()>& serve) override {
    std::thread([this, serve] {
      const int status = serve();
      try {
        shutdown();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "mirevo: %s\n", e.what());
      }
      std::fflush(stderr);
      std::_Exit(status);
    }).detach();
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1e9, 1e9, 0, 0, keep_alive, nullptr);
    if (timer) CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
    for (;;) CFRunLoopRun();
  }

  // ScreenCaptureKit decides: the preflight check is asked only to know
  // whether asking the person once may help.
  Capture capture() override {
    Capture out;
    pooled([&] { out = capture_now(); });
    return out;
  }

  // Frames from the display's stream, with the rows it reported changed.
  std::unique_ptr<FrameSource> frame_source() override {
    std::call_once(stream_made_, [this] {
      stream_ = std::make_shared<ScreenStream>([this] { return stream_source(); },
                                               [this] { return display_changes_.load(); });
    });
    return std::make_unique<StreamFrames>(*this, stream_);
  }

  DisplayInfo display() override {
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

  LogicalPoint pointer_position() override {
    LogicalPoint at;
    pooled([&] {
      CGEventRef e = CGEventCreate(nullptr);
      if (!e) throw Error("포인터 위치를 읽을 수 없습니다.");
      const CGPoint p = CGEventGetLocation(e);
      CFRelease(e);
      at = {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
    });
    // Our own moves still landing read as where we put the pointer.
    std::lock_guard lock(echo_lock_);
    return echo_.report(at);
  }

  void move_pointer(LogicalPos to) override {
    require_accessibility();
    if (!std::isfinite(to.x) || !std::isfinite(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
    on_main([&] {
      person_source_back();
      const CGPoint at = CGPointMake(to.x, to.y);
      const MouseEvent type = move_event(held_buttons_);
      const Button button = held_buttons_.empty() ? Button::Left : held_buttons_.front();
      CGEventRef e = CGEventCreateMouseEvent(source_, static_cast<CGEventType>(type), at,
                                             static_cast<CGMouseButton>(cg_button(button)));
      // Some applications read the movement from the deltas alone.
      CGEventSetIntegerValueField(e, kCGMouseEventDeltaX, static_cast<int64_t>(std::lround(at.x - last_.x)));
      CGEventSetIntegerValueField(e, kCGMouseEventDeltaY, static_cast<int64_t>(std::lround(at.y - last_.y)));
      post_with_modifiers(e);
      last_ = at;
      placed_ = true;
      std::lock_guard lock(echo_lock_);
      echo_.posted({static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y))});
    });
  }

  void button(Button b, bool down) override {
    require_accessibility();
    on_main([&] {
      person_source_back();
      post_button(b, down, 1);
      if (down) {
        held_buttons_.push_back(b);
      } else {
        std::erase(held_buttons_, b);
      }
    });
  }

  void click(Button b, int count) override {
    require_accessibility();
    on_main([&] {
      person_source_back();
      post_button(b, true, count);
      post_button(b, false, count);
    });
  }

  void wheel(int notches) override {
    require_accessibility();
    on_main([&] {
      person_source_back();
      for (int step : wheel_steps(notches)) {
        post_with_modifiers(CGEventCreateScrollWheelEvent2(source_, kCGScrollEventUnitLine, 1, step, 0, 0));
      }
    });
  }

  void key(Key key, bool down) override {
    require_accessibility();
    on_main([&] {
      person_source_back();
      if (key.kind == Key::Kind::Named)
        if (const auto media = media_key(static_cast<NamedKey>(key.code))) return post_media(*media, down);
      // A key goes up where it went down, whatever the layout is now.
      const auto held =
          std::find_if(held_keys_.begin(), held_keys_.end(), [&](const HeldKey& h) { return h.key == key; });
      if (!down && held != held_keys_.end()) {
        const HeldKey h = *held;
        held_keys_.erase(held);
        post_key(h.code, false, modifiers_.on_key(h.modifier, false));
        return;
      }
      const KeyEvent e = key_event(key, down, current_layout(), modifiers_);
      post_key(e.code, down, e.flags);
      if (down) held_keys_.push_back({key, e.code, modifier_of(key)});
    });
  }

  bool can_type(char32_t ch) override { return macos::can_type(ch); }

  // Under an input method the text is typed with the ASCII-capable layout
  // selected (mac_logic.h, TypingSource), which the focused application
  // hears of a moment later: the first character waits for that.
  void type_character(char32_t ch) override {
    require_accessibility();
    bool selected = false;
    on_main([&] { selected = ascii_source_for_typing(); });
    if (selected) std::this_thread::sleep_for(std::chrono::milliseconds(kSourceSettleMs));
    on_main([&] {
      const TypingStep step = plan_character(ch, current_layout());
      for (bool down : {true, false}) {
        if (down) guardian::hold(guardian::Hold::Key, step.stroke.code);
        CGEventRef e = CGEventCreateKeyboardEvent(source_, step.stroke.code, down);
        if (step.kind == TypingStep::Kind::Unicode)
          CGEventKeyboardSetUnicodeString(e, static_cast<UniCharCount>(step.text.size()),
                                          reinterpret_cast<const UniChar*>(step.text.data()));
        CGEventSetFlags(e, static_cast<CGEventFlags>(typing_flags(step, down, modifiers_)));
        post(e);
        if (!down) guardian::let_go(guardian::Hold::Key, step.stroke.code);
      }
      if (typing_.switched()) check_typing_idle_later();
    });
  }

  void release_all() override {
    on_main([&] {
      person_source_back();
      for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it) post_button(*it, false, 1);
      held_buttons_.clear();
      // Keys up in reverse, where they went down, each carrying what is
      // still held after it.
      for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it)
        post_key(it->code, false, modifiers_.on_key(it->modifier, false));
      held_keys_.clear();
      modifiers_.clear();
    });
  }

  // The clipboard through the pasteboard itself (pbpaste would read its
  // text only): read saves every item whole, the first write after it
  // offers the text to paste, the next puts the saved items back
  // (ClipboardExchange). The control thread; the calls hop to the main one.
  std::optional<std::string> read_clipboard() override {
    std::vector<ClipItem> items;
    on_main([&] { items = pasteboard_items(); });
    std::string text = clipboard_text(items);
    clip_.saved(std::move(items));
    return text;
  }

  bool write_clipboard(const std::string& text) override {
    bool ok = false;
    on_main([&] {
      ok = clip_.on_write() == ClipboardExchange::Write::RestoreSaved ? put_back(clip_.take_saved()) : offer(text);
    });
    return ok;
  }

  void await_paste_taken(double pressed, double limit) override {
    std::unique_lock lock(taken_lock_);
    taken_changed_.wait_for(lock, std::chrono::duration<double>(limit), [&] { return taken_at_ >= pressed; });
  }

  // The event tap's account where it runs; otherwise nothing, and the
  // control layer tells the person's hand from the pointer's place.
  Hands hands() override {
    const double now = monotonic_seconds();
    if (now - trusted_at_ >= 2.0) {
      if (!AXIsProcessTrusted()) return {};
      trusted_at_ = now;
    }
    return tap_.take();
  }

  // The Accessibility permission that input needs reads the elements too.
  Elements elements(LogicalSize screen, std::size_t limit) override {
    require_accessibility();
    return macos::focused_elements(screen, limit);
  }

  TextEntry text_entry() override {
    return {true, clipboard_read_argv(), clipboard_write_argv(),
            {Key::named(NamedKey::SuperL), Key::character(U'v')}};
  }

  void shutdown() override { release_all(); }
  // The window server keeps a posted key or button down after the process
  // that posted it is gone.
  bool needs_guardian() const override { return true; }

  std::vector<CheckItem> check() override {
    std::vector<CheckItem> items;
    try {
      pooled([&] {
        const CGRect b = CGDisplayBounds(CGMainDisplayID());
        items.push_back({b.size.width > 0, true,
                         "주 디스플레이: " + std::to_string(std::lround(b.size.width)) + "x" +
                             std::to_string(std::lround(b.size.height)) + " 포인트"});
        // What the preflight says and what a capture does, both: the
        // preflight has been seen to say no where capturing works.
        const bool preflight = CGPreflightScreenCaptureAccess();
        items.push_back({preflight, false,
                         preflight ? "화면 기록 권한 사전 확인(CGPreflightScreenCaptureAccess): 있음"
                                   : "화면 기록 권한 사전 확인(CGPreflightScreenCaptureAccess): 없다고 답함 "
                                     "(최근 macOS에서는 틀리게 답하기도 하므로, 아래 실제 캡처 결과가 기준입니다)"});
        try {
          const Capture c = capture();
          items.push_back({true, true,
                           "화면 캡처(ScreenCaptureKit): 됨, " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + " 픽셀"});
        } catch (const Error& e) {
          items.push_back({false, true, std::string("화면 캡처(ScreenCaptureKit): 안 됨 — ") + e.what()});
        }
        if (AXIsProcessTrusted())
          items.push_back({true, true, "손쉬운 사용 권한 있음"});
        else
          items.push_back({false, true, accessibility_message()});
      });
    } catch (const std::exception& e) {
      items.push_back({false, true, e.what()});
    }
    return items;
  }

 private:
  // Without Accessibility the system drops posted events without a word:
  // never report input it did not take. A yes is kept for a moment.
  void require_accessibility() {
    const double now = monotonic_seconds();
    if (now - trusted_at_ < 2.0) return;
    if (!AXIsProcessTrusted()) {
      static std::once_flag asked;
      std::call_once(asked, [] {
        pooled([] {
          NSDictionary* options = @{(__bridge id)kAXTrustedCheckOptionPrompt : @YES};
          AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
        });
      });
      throw Error(accessibility_message(), ErrorKind::Permission);
    }
    trusted_at_ = now;
  }

  void post(CGEventRef e) {
    if (!e) throw Error("입력 이벤트를 만들 수 없습니다.");
    CGEventPost(kCGHIDEventTap, e);
    CFRelease(e);
  }

  // ---- The pasteboard (main thread)

  static std::vector<ClipItem> pasteboard_items() {
    std::vector<ClipItem> out;
    for (NSPasteboardItem* item in NSPasteboard.generalPasteboard.pasteboardItems) {
      ClipItem saved;
      for (NSPasteboardType type in item.types) {
        NSData* data = [item dataForType:type];
        const char* name = type.UTF8String;
        if (data && name) saved.push_back({name, std::string(static_cast<const char*>(data.bytes), data.length)});
      }
      out.push_back(std::move(saved));
    }
    return out;
  }

  bool offer(const std::string& text) {
    NSPasteboard* board = NSPasteboard.generalPasteboard;
    [board clearContents];
    NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
    // The item does not keep its provider: the backend does.
    offer_ = [[MirevoPasteOffer alloc] initWithText:text
                                              taken:[this] {
                                                {
                                                  std::lock_guard lock(taken_lock_);
                                                  taken_at_ = monotonic_seconds();
                                                }
                                                taken_changed_.notify_all();
                                              }];
    if (![item setDataProvider:offer_ forTypes:@[ NSPasteboardTypeString ]]) return false;
    return [board writeObjects:@[ item ]];
  }

  bool put_back(const std::vector<ClipItem>& items) {
    NSPasteboard* board = NSPasteboard.generalPasteboard;
    [board clearContents];
    offer_ = nil;
    if (items.empty()) return true;
    NSMutableArray<id<NSPasteboardWriting>>* objects = [NSMutableArray array];
    for (const ClipItem& saved : items) {
      NSPasteboardItem* item = [[NSPasteboardItem alloc] init];
      for (const ClipRepresentation& r : saved)
        if (NSString* type = [NSString stringWithUTF8String:r.type.c_str()])
          [item setData:[NSData dataWithBytes:r.bytes.data() length:r.bytes.size()] forType:type];
      [objects addObject:item];
    }
    return [board writeObjects:objects];
  }

  // ---- The input source while typing (main queue)

  static std::string cf_text(CFStringRef s) {
    char buffer[256];
    return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? std::string(buffer) : "";
  }

  static InputSourceInfo source_info(TISInputSourceRef s) {
    InputSourceInfo info;
    if (!s) return info;
    info.id = cf_text(static_cast<CFStringRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceID)));
    const auto type = static_cast<CFStringRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceType));
    info.keyboard_layout = type && CFEqual(type, kTISTypeKeyboardLayout);
    const auto ascii = static_cast<CFBooleanRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceIsASCIICapable));
    info.ascii_capable = ascii && CFBooleanGetValue(ascii);
    return info;
  }

  // Selects the ASCII-capable layout when the source selected now would
  // compose the keys; true when this text's first switch happened just now
  // (a selection made again mid-text is not waited for).
  bool ascii_source_for_typing() {
    TISInputSourceRef current = TISCopyCurrentKeyboardInputSource();
    TISInputSourceRef ascii = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
    const bool first = !typing_.switched();
    const auto action = typing_.before_typing(source_info(current), source_info(ascii).id, monotonic_seconds());
    bool selected = false;
    if (action == TypingSource::Action::SelectAscii) {
      if (first && current) {
        if (person_) CFRelease(person_);
        person_ = static_cast<TISInputSourceRef>(const_cast<void*>(CFRetain(current)));
      }
      selected = ascii && TISSelectInputSource(ascii) == noErr;
    }
    if (current) CFRelease(current);
    if (ascii) CFRelease(ascii);
    if (action == TypingSource::Action::SelectAscii && !selected)
      throw Error("영문 자판 입력 소스로 바꿀 수 없어 입력하지 않았습니다. 입력기가 글자를 조합해 버리기 때문입니다.");
    return selected && first;
  }

  // The person's input source again, if typing switched it.
  void person_source_back() {
    if (!typing_.switched()) return;
    finish_typing(typing_.done(current_source_id()));
  }

  std::string current_source_id() {
    TISInputSourceRef current = TISCopyCurrentKeyboardInputSource();
    std::string id = source_info(current).id;
    if (current) CFRelease(current);
    return id;
  }

  void finish_typing(TypingSource::Action action) {
    if (action == TypingSource::Action::SelectPerson && person_) TISSelectInputSource(person_);
    if (!typing_.switched() && person_) {
      CFRelease(person_);
      person_ = nullptr;
    }
  }

  // Typing that stops without another input after it (the text's end) gets
  // the person's source back once idle.
  void check_typing_idle_later() {
    const auto delay = static_cast<int64_t>((TypingSource::kIdle + 0.05) * NSEC_PER_SEC);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(), ^{
      pooled([this] {
        if (typing_.switched()) finish_typing(typing_.idle(current_source_id(), monotonic_seconds()));
      });
    });
  }

  // Buttons, moves and wheel steps carry the modifiers held, and no others:
  // a new event otherwise takes the source's flags.
  void post_with_modifiers(CGEventRef e) {
    if (e) CGEventSetFlags(e, static_cast<CGEventFlags>(modifiers_.flags()));
    post(e);
  }

  // Button events happen where our last move put the pointer, or where it
  // is when we have not moved it.
  void post_button(Button b, bool down, int state) {
    if (!placed_) {
      const LogicalPoint p = pointer_position();
      last_ = CGPointMake(p.x, p.y);
      placed_ = true;
    }
    if (down) guardian::hold(guardian::Hold::Button, cg_button(b));
    CGEventRef e = CGEventCreateMouseEvent(source_, static_cast<CGEventType>(down ? down_event(b) : up_event(b)), last_,
                                           static_cast<CGMouseButton>(cg_button(b)));
    CGEventSetIntegerValueField(e, kCGMouseEventClickState, state);
    post_with_modifiers(e);
    if (!down) guardian::let_go(guardian::Hold::Button, cg_button(b));
  }

  void post_key(std::uint16_t code, bool down, std::uint64_t flags) {
    if (down) guardian::hold(guardian::Hold::Key, code);
    CGEventRef e = CGEventCreateKeyboardEvent(source_, code, down);
    CGEventSetFlags(e, static_cast<CGEventFlags>(flags));
    post(e);
    if (!down) guardian::let_go(guardian::Hold::Key, code);
  }

  void post_media(int code, bool down) {
    NSEvent* e = [NSEvent otherEventWithType:NSEventTypeSystemDefined
                                    location:NSZeroPoint
                               modifierFlags:0
                                   timestamp:0
                                windowNumber:0
                                     context:nil
                                     subtype:8
                                       data1:(code << 16) | ((down ? 0xA : 0xB) << 8)
                                       data2:-1];
    CGEventRef cg = e.CGEvent;
    if (!cg) return;
    CGEventSetIntegerValueField(cg, kCGEventSourceUserData, kOurEvents);
    CGEventPost(kCGHIDEventTap, cg);
  }

  static std::uint64_t modifier_of(const Key& key) {
    if (key.kind != Key::Kind::Named) return 0;
    const auto k = named_key(static_cast<NamedKey>(key.code));
    return k ? k->modifier : 0;
  }

  // The layout as it is now: the person may switch at any time. Main queue.
  Layout current_layout() {
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    CFDataRef data =
        source ? static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData)) : nullptr;
    if (!data) {
      // Some input methods (Korean, Japanese) have no layout data.
      if (source) CFRelease(source);
      source = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
      data = source ? static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData))
                    : nullptr;
    }
    std::vector<LayoutKey> keys;
    if (data) {
      const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
      for (UInt16 code = 0; code < 128; ++code)
        for (bool shift : {false, true}) {
          UInt32 dead = 0;
          UniChar chars[4];
          UniCharCount length = 0;
          const UInt32 modifiers = shift ? (shiftKey >> 8) & 0xFF : 0;
          if (UCKeyTranslate(layout, code, kUCKeyActionDisplay, modifiers, LMGetKbdType(),
                             kUCKeyTranslateNoDeadKeysMask, &dead, 4, &length, chars) == noErr)
            keys.push_back({code, shift, std::u16string(reinterpret_cast<const char16_t*>(chars), length)});
        }
    }
    if (source) CFRelease(source);
    return Layout(keys);
  }

  Capture capture_now() {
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
        throw capture_error({.stage = CaptureFault::Stage::Image, .timed_out = true});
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
  SCContentFilter* filter_for(CGDirectDisplayID main_display) {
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

  // For the stream: the filter of the captures, and the count of display
  // changes it was made at.
  ScreenStream::Source stream_source() {
    ScreenStream::Source source;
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

  // Any display added, removed, moved or changed in mode.
  static void displays_changed(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void* self) {
    ++static_cast<MacBackend*>(self)->display_changes_;
  }

  static CaptureFault fault_of(NSError* error, CaptureFault::Stage stage) {
    CaptureFault f;
    f.stage = stage;
    f.screencapturekit_error = [error.domain isEqualToString:SCStreamErrorDomain];
    f.code = static_cast<long>(error.code);
    const char* text = error.localizedDescription.UTF8String;
    f.description = text ? text : "";
    return f;
  }

  SCDisplay* main_screen(CGDirectDisplayID id) {
    // The handler's state outlives a wait that gave up.
    struct Listing {
      std::mutex lock;
      SCShareableContent* content = nil;
      CaptureFault fault{.stage = CaptureFault::Stage::Content};
      dispatch_semaphore_t got = dispatch_semaphore_create(0);
    };
    auto listing = std::make_shared<Listing>();
    [SCShareableContent getShareableContentWithCompletionHandler:^(SCShareableContent* c, NSError* error) {
      std::lock_guard lock(listing->lock);
      listing->content = c;
      if (error) listing->fault = fault_of(error, CaptureFault::Stage::Content);
      dispatch_semaphore_signal(listing->got);
    }];
    if (!wait(listing->got, kCaptureTimeout)) throw capture_error({.stage = CaptureFault::Stage::Content, .timed_out = true});
    std::lock_guard lock(listing->lock);
    if (!listing->content) throw capture_error(listing->fault);
    for (SCDisplay* d in listing->content.displays)
      if (d.displayID == id) return d;
    throw Error("주 디스플레이를 찾을 수 없습니다.", ErrorKind::DisplayUnavailable);
  }

  static Capture to_capture(CGImageRef image) {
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

  CGEventSourceRef source_;
  PersonTap tap_;
  std::mutex capture_lock_;
  // Under capture_lock_: the filter of the last capture and its display.
  SCContentFilter* filter_ = nil;
  CGDirectDisplayID filter_display_ = 0;
  unsigned long filter_changes_ = 0;  // display_changes_ when it was made
  std::atomic<unsigned long> display_changes_{0};
  std::once_flag stream_made_;
  std::shared_ptr<ScreenStream> stream_;
  // Main queue only:
  std::vector<Button> held_buttons_;
  struct HeldKey {
    Key key;
    std::uint16_t code = 0;      // as posted when it went down
    std::uint64_t modifier = 0;  // the flag it holds, for modifier keys
  };
  std::vector<HeldKey> held_keys_;
  Modifiers modifiers_;
  CGPoint last_ = CGPointMake(0, 0);
  bool placed_ = false;
  double trusted_at_ = -1e9;
  TypingSource typing_;
  ClipboardExchange clip_;  // the control thread
  MirevoPasteOffer* offer_ = nil;  // main thread
  std::mutex taken_lock_;
  std::condition_variable taken_changed_;
  double taken_at_ = -1e9;  // when an application last took the offered text
  std::mutex echo_lock_;  // pointer_position comes from any thread
  PointerEcho echo_;
  TISInputSourceRef person_ = nullptr;  // the person's source while typing has switched it
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<MacBackend>(); }

}  // namespace mirevo::platform::macos
