// The macOS backend: ScreenCaptureKit for the screen, CGEvent for pointer,
// wheel and keys, the keyboard layout through the Text Input Sources, pbcopy
// and pbpaste for the clipboard. Every decision that can be plain C++ lives in
// mac_logic.cpp; this file makes the system calls.
//
// Threads: the main thread runs the dispatch loop (run_main). Keyboard, input
// source and event calls hop onto the main queue (the system asserts on that
// queue for some of them); captures wait on their caller's thread, one at a
// time, for a completion that comes on a queue of ScreenCaptureKit's own.
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "control/macos/mac_logic.h"
#include "control/macos/macos_backend.h"
#include "control/text.h"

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

// Runs `fn` on the main queue and waits for it; a failure inside comes back
// out here (no exception may cross a block).
void on_main(const std::function<void()>& fn) {
  if (pthread_main_np()) return fn();
  __block std::exception_ptr failure;
  const std::function<void()>* job = &fn;
  dispatch_sync(dispatch_get_main_queue(), ^{
    try {
      (*job)();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

bool wait(dispatch_semaphore_t s, double seconds) {
  return dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC))) == 0;
}

// A capture's result, shared with its completion handler: a handler that
// comes after the wait gave up releases the image itself.
struct Pending {
  std::mutex lock;
  CGImageRef image = nullptr;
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

class MacBackend final : public Backend {
 public:
  MacBackend() : source_(CGEventSourceCreate(kCGEventSourceStateCombinedSessionState)) {
    // The person's own input is not held back after ours.
    if (source_) CGEventSourceSetLocalEventsSuppressionInterval(source_, 0);
    // Marks every event made from this source as ours.
    if (source_) CGEventSourceSetUserData(source_, kOurEvents);
  }
  ~MacBackend() override {
    if (source_) CFRelease(source_);
  }

  std::string name() const override { return "macos"; }

  // The main thread runs the dispatch loop for good; the serving thread ends
  // the process itself once it has shut everything down.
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
    dispatch_main();
  }

  Capture capture() override {
    std::lock_guard one_at_a_time(capture_lock_);
    // The display system first: a process whose first contact is
    // ScreenCaptureKit has been seen to abort.
    const CGDirectDisplayID main_display = CGMainDisplayID();
    if (!CGPreflightScreenCaptureAccess()) {
      static std::once_flag asked;
      std::call_once(asked, [] { CGRequestScreenCaptureAccess(); });
      throw Error(screen_recording_message(), ErrorKind::Permission);
    }
    SCDisplay* display = main_screen(main_display);
    SCContentFilter* filter = [[SCContentFilter alloc] initWithDisplay:display excludingWindows:@[]];
    SCStreamConfiguration* config = [[SCStreamConfiguration alloc] init];
    if (@available(macOS 14.0, *)) {
      config.width = static_cast<size_t>(std::lround(filter.contentRect.size.width * filter.pointPixelScale));
      config.height = static_cast<size_t>(std::lround(filter.contentRect.size.height * filter.pointPixelScale));
    }
    config.pixelFormat = kCVPixelFormatType_32BGRA;
    config.colorSpaceName = kCGColorSpaceSRGB;
    config.showsCursor = NO;

    auto pending = std::make_shared<Pending>();
    if (@available(macOS 14.0, *)) {
      [SCScreenshotManager captureImageWithFilter:filter
                                    configuration:config
                                completionHandler:^(CGImageRef image, NSError* error) {
                                  (void)error;
                                  std::lock_guard lock(pending->lock);
                                  if (image && !pending->abandoned) pending->image = CGImageRetain(image);
                                  dispatch_semaphore_signal(pending->done);
                                }];
    }
    if (!wait(pending->done, kCaptureTimeout)) {
      std::lock_guard lock(pending->lock);
      pending->abandoned = true;
      throw Error("화면을 캡처할 수 없습니다: 5초 안에 끝나지 않았습니다. 다음 호출에서 다시 시도합니다.",
                  ErrorKind::DisplayUnavailable);
    }
    std::lock_guard lock(pending->lock);
    if (!pending->image) throw Error("화면을 캡처할 수 없습니다: 시스템이 이미지를 주지 않았습니다.");
    return to_capture(pending->image);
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
    CGEventRef e = CGEventCreate(nullptr);
    if (!e) throw Error("포인터 위치를 읽을 수 없습니다.");
    const CGPoint p = CGEventGetLocation(e);
    CFRelease(e);
    return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
  }

  void move_pointer(LogicalPos to) override {
    require_accessibility();
    if (!std::isfinite(to.x) || !std::isfinite(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
    on_main([&] {
      const CGPoint at = CGPointMake(to.x, to.y);
      const MouseEvent type = move_event(held_buttons_);
      const Button button = held_buttons_.empty() ? Button::Left : held_buttons_.front();
      CGEventRef e = CGEventCreateMouseEvent(source_, static_cast<CGEventType>(type), at,
                                             static_cast<CGMouseButton>(cg_button(button)));
      // Some applications read the movement from the deltas alone.
      CGEventSetIntegerValueField(e, kCGMouseEventDeltaX, static_cast<int64_t>(std::lround(at.x - last_.x)));
      CGEventSetIntegerValueField(e, kCGMouseEventDeltaY, static_cast<int64_t>(std::lround(at.y - last_.y)));
      post(e);
      last_ = at;
      placed_ = true;
    });
  }

  void button(Button b, bool down) override {
    require_accessibility();
    on_main([&] {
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
      post_button(b, true, count);
      post_button(b, false, count);
    });
  }

  void wheel(int notches) override {
    require_accessibility();
    on_main([&] {
      for (int step : wheel_steps(notches)) {
        CGEventRef e = CGEventCreateScrollWheelEvent2(source_, kCGScrollEventUnitLine, 1, step, 0, 0);
        post(e);
      }
    });
  }

  void key(control::Key key, bool down) override {
    require_accessibility();
    on_main([&] {
      if (key.kind == control::Key::Kind::Named) {
        const auto named = static_cast<control::NamedKey>(key.code);
        if (const auto media = media_key(named)) return post_media(*media, down);
        const auto k = named_key(named);
        if (!k) throw Error("Mac 키보드에는 이 키가 없습니다 (키 번호 " + std::to_string(key.code) + ")");
        if (down) modifiers_.press(k->modifier);
        post_key(k->code, down, modifiers_.flags());
        if (!down) modifiers_.release(k->modifier);
        note_held(key, down);
        return;
      }
      // A character key: where the layout has it, with Shift when its
      // level needs it ("ctrl+!" is Control+Shift+1).
      const auto stroke = current_layout().find(key.code);
      if (!stroke) {
        std::string c;
        control::append_utf8(c, key.code);
        throw Error("현재 키보드 배치에 \"" + c + "\" 키가 없습니다");
      }
      const std::uint64_t extra = stroke->shift ? kFlagShift : 0;
      post_key(stroke->code, down, modifiers_.flags() | extra);
      note_held(key, down);
    });
  }

  bool can_type(char32_t ch) override { return macos::can_type(ch); }

  void type_character(char32_t ch) override {
    require_accessibility();
    on_main([&] {
      const TypingStep step = plan_character(ch, current_layout());
      const std::uint64_t flags = step.stroke.shift ? kFlagShift : 0;
      for (bool down : {true, false}) {
        CGEventRef e = CGEventCreateKeyboardEvent(source_, step.stroke.code, down);
        if (step.kind == TypingStep::Kind::Unicode)
          CGEventKeyboardSetUnicodeString(e, static_cast<UniCharCount>(step.text.size()),
                                          reinterpret_cast<const UniChar*>(step.text.data()));
        CGEventSetFlags(e, static_cast<CGEventFlags>(flags));
        post(e);
      }
    });
  }

  void release_all() override {
    on_main([&] {
      for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it) post_button(*it, false, 1);
      held_buttons_.clear();
      for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) {
        if (it->kind == control::Key::Kind::Named) {
          if (const auto k = named_key(static_cast<control::NamedKey>(it->code))) post_key(k->code, false, 0);
        } else if (const auto s = current_layout().find(it->code)) {
          post_key(s->code, false, 0);
        }
      }
      held_keys_.clear();
      modifiers_.clear();
    });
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

  TextEntry text_entry() override {
    return {true, clipboard_read_argv(), clipboard_write_argv(),
            {control::Key::named(control::NamedKey::SuperL), control::Key::character(U'v')}};
  }

  void shutdown() override { release_all(); }

  std::vector<CheckItem> check() override {
    std::vector<CheckItem> items;
    const CGRect b = CGDisplayBounds(CGMainDisplayID());
    items.push_back({b.size.width > 0, true,
                     "주 디스플레이: " + std::to_string(std::lround(b.size.width)) + "x" +
                         std::to_string(std::lround(b.size.height)) + " 포인트"});
    if (CGPreflightScreenCaptureAccess())
      items.push_back({true, true, "화면 기록 권한 있음"});
    else
      items.push_back({false, true, screen_recording_message()});
    if (AXIsProcessTrusted())
      items.push_back({true, true, "손쉬운 사용 권한 있음"});
    else
      items.push_back({false, true, accessibility_message()});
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
        NSDictionary* options = @{(__bridge id)kAXTrustedCheckOptionPrompt : @YES};
        AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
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

  // Button events happen where our last move put the pointer, or where it
  // is when we have not moved it.
  void post_button(Button b, bool down, int state) {
    if (!placed_) {
      const LogicalPoint p = pointer_position();
      last_ = CGPointMake(p.x, p.y);
      placed_ = true;
    }
    CGEventRef e = CGEventCreateMouseEvent(source_, static_cast<CGEventType>(down ? down_event(b) : up_event(b)), last_,
                                           static_cast<CGMouseButton>(cg_button(b)));
    CGEventSetIntegerValueField(e, kCGMouseEventClickState, state);
    post(e);
  }

  void post_key(std::uint16_t code, bool down, std::uint64_t flags) {
    CGEventRef e = CGEventCreateKeyboardEvent(source_, code, down);
    CGEventSetFlags(e, static_cast<CGEventFlags>(flags));
    post(e);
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

  void note_held(const control::Key& key, bool down) {
    if (down)
      held_keys_.push_back(key);
    else
      std::erase(held_keys_, key);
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

  SCDisplay* main_screen(CGDirectDisplayID id) {
    __block SCShareableContent* content = nil;
    dispatch_semaphore_t got = dispatch_semaphore_create(0);
    [SCShareableContent getShareableContentWithCompletionHandler:^(SCShareableContent* c, NSError* error) {
      (void)error;
      content = c;
      dispatch_semaphore_signal(got);
    }];
    if (!wait(got, kCaptureTimeout) || !content)
      throw Error("화면 목록을 얻을 수 없습니다. 화면 기록 권한을 확인하세요.", ErrorKind::DisplayUnavailable);
    for (SCDisplay* d in content.displays)
      if (d.displayID == id) return d;
    throw Error("주 디스플레이를 찾을 수 없습니다.", ErrorKind::DisplayUnavailable);
  }

  static Capture to_capture(CGImageRef image) {
    const size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
    if (is_bgra(static_cast<std::uint32_t>(CGImageGetBitmapInfo(image)), CGImageGetBitsPerPixel(image))) {
      CFDataRef bytes = CGDataProviderCopyData(CGImageGetDataProvider(image));
      if (!bytes) throw Error("캡처한 이미지를 읽을 수 없습니다.");
      Capture c = capture_from_rows(CFDataGetBytePtr(bytes), CGImageGetBytesPerRow(image), static_cast<int>(w),
                                    static_cast<int>(h));
      CFRelease(bytes);
      return c;
    }
    // Any other layout: drawn into B, G, R, A rows.
    std::vector<std::uint8_t> rows(w * h * 4);
    CGColorSpaceRef srgb = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    CGContextRef ctx = CGBitmapContextCreate(rows.data(), w, h, 8, w * 4, srgb,
                                             kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(srgb);
    if (!ctx) throw Error("캡처한 이미지를 변환할 수 없습니다.");
    CGContextDrawImage(ctx, CGRectMake(0, 0, w, h), image);
    CGContextRelease(ctx);
    return capture_from_rows(rows.data(), w * 4, static_cast<int>(w), static_cast<int>(h));
  }

  CGEventSourceRef source_;
  PersonTap tap_;
  std::mutex capture_lock_;
  // Main queue only:
  std::vector<Button> held_buttons_;
  std::vector<control::Key> held_keys_;
  Modifiers modifiers_;
  CGPoint last_ = CGPointMake(0, 0);
  bool placed_ = false;
  double trusted_at_ = -1e9;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<MacBackend>(); }

}  // namespace mirevo::platform::macos
