#import <AppKit/AppKit.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hidsystem/IOHIDLib.h>
#include <IOKit/hidsystem/IOHIDParameter.h>
#include <IOKit/hidsystem/IOHIDShared.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/guardian.h"
#include "platform/macos/macos_keyboard.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {
namespace {

// The plain C++ tables against the SDK's own constants.
static_assert(kFlagCommand == kCGEventFlagMaskCommand);
static_assert(kFlagShift == kCGEventFlagMaskShift);
static_assert(kFlagSecondaryFn == kCGEventFlagMaskSecondaryFn && kFlagNumericPad == kCGEventFlagMaskNumericPad);
static_assert(kVK_Return == 0x24 && kVK_Delete == 0x33 && kVK_ForwardDelete == 0x75 && kVK_Space == 0x31);

// How long the first character waits after the input source was switched
// for typing, so the focused application has taken the switch.
constexpr int kSourceSettleMs = 100;

std::uint64_t modifier_of(const Key& key) {
  if (key.kind != Key::Kind::Named) return 0;
  const auto k = named_key(static_cast<NamedKey>(key.code));
  return k ? k->modifier : 0;
}

}  // namespace

void Keyboard::key(Key key, bool down) {
  // A lock, not a key a posted event can turn: its press turns the lock.
  if (key == Key::named(NamedKey::CapsLock)) {
    if (down) toggle_caps_lock();
    return;
  }
  if (key.kind == Key::Kind::Named)
    if (const auto media = media_key(static_cast<NamedKey>(key.code))) return post_media(*media, down);
  Modifiers& modifiers = poster_.modifiers();
  // A key goes up where it went down, whatever the layout is now.
  const auto held = std::find_if(held_keys_.begin(), held_keys_.end(), [&](const HeldKey& h) { return h.key == key; });
  if (!down && held != held_keys_.end()) {
    const HeldKey h = *held;
    held_keys_.erase(held);
    poster_.post_key(h.code, false, modifiers.on_key(h.modifier, false) | key_flags(h.code));
    return;
  }
  const KeyEvent e = key_event(key, down, current_layout(), modifiers);
  poster_.post_key(e.code, down, e.flags);
  if (down) held_keys_.push_back({key, e.code, modifier_of(key)});
}

void Keyboard::release_keys() {
  // Keys up in reverse, where they went down, each carrying what is still
  // held after it.
  for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it)
    poster_.post_key(it->code, false, poster_.modifiers().on_key(it->modifier, false) | key_flags(it->code));
  held_keys_.clear();
}

// Under an input method the text is typed with an ASCII-capable layout
// selected (macos_input_source.h), which the focused application hears of
// a moment later: the first character waits for that.
void Keyboard::type_character(char32_t ch) {
  InputSources::ForTyping mode;
  on_main([&] { mode = sources_.for_typing(); });
  if (mode.selected_now) std::this_thread::sleep_for(std::chrono::milliseconds(kSourceSettleMs));
  on_main([&] {
    const TypingStep step = mode.carry ? plan_carried(ch) : plan_character(ch, current_layout());
    for (bool down : {true, false}) {
      if (down) guardian::hold(guardian::Hold::Key, step.stroke.code);
      CGEventRef e = CGEventCreateKeyboardEvent(poster_.source(), step.stroke.code, down);
      if (step.kind == TypingStep::Kind::Unicode)
        CGEventKeyboardSetUnicodeString(e, static_cast<UniCharCount>(step.text.size()),
                                        reinterpret_cast<const UniChar*>(step.text.data()));
      CGEventSetFlags(e, static_cast<CGEventFlags>(typing_flags(step, down, poster_.modifiers())));
      poster_.post(e);
      if (!down) guardian::let_go(guardian::Hold::Key, step.stroke.code);
    }
    sources_.typed();
  });
}

// A media key's press or release as the keyboard's own system-defined
// event (subtype 8) carries it: the key-state byte (0xA down, 0xB up) in
// both the data and the flags.
void Keyboard::post_media(int code, bool down) {
  const NSEventModifierFlags state = down ? 0xA00 : 0xB00;
  NSEvent* e = [NSEvent otherEventWithType:NSEventTypeSystemDefined
                                  location:NSZeroPoint
                             modifierFlags:state
                                 timestamp:0
                              windowNumber:0
                                   context:nil
                                   subtype:8
                                     data1:(code << 16) | static_cast<NSInteger>(state)
                                     data2:-1];
  CGEventRef cg = e.CGEvent;
  if (!cg) throw Error("미디어 키 이벤트를 만들 수 없습니다.");
  CGEventSetIntegerValueField(cg, kCGEventSourceUserData, kOurEvents);
  CGEventPost(kCGHIDEventTap, cg);
}

// Caps Lock's lock lives in the HID system, where a posted key event never
// reaches: it is turned there, and read back, so a lock that did not turn
// is an error and never a reported success.
void Keyboard::toggle_caps_lock() {
  io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching(kIOHIDSystemClass));
  io_connect_t connect = 0;
  const bool open =
      service && IOServiceOpen(service, mach_task_self(), kIOHIDParamConnectType, &connect) == KERN_SUCCESS;
  if (service) IOObjectRelease(service);
  if (!open) throw Error("Caps Lock을 바꿀 수 없습니다: 시스템의 키보드 상태에 닿을 수 없습니다.");
  bool before = false, after = false;
  // Older SDKs mark parts of the HID system's interface deprecated: these
  // two are its only way to the lock.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  const bool set = IOHIDGetModifierLockState(connect, kIOHIDCapsLockState, &before) == KERN_SUCCESS &&
                   IOHIDSetModifierLockState(connect, kIOHIDCapsLockState, !before) == KERN_SUCCESS;
  // The HID system may take the change a moment later: looked at for up to
  // a tenth of a second.
  bool turned = false;
  for (int i = 0; set && !turned && i < 10; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    turned = IOHIDGetModifierLockState(connect, kIOHIDCapsLockState, &after) == KERN_SUCCESS && after != before;
  }
#pragma clang diagnostic pop
  IOServiceClose(connect);
  if (!turned) throw Error("Caps Lock을 바꿀 수 없습니다: 시스템이 잠금 상태를 바꾸지 않았습니다.");
}

// The layout as it is now: the person may switch at any time. Main queue.
// The table is kept while the layout and the keyboard's type stay.
Layout Keyboard::current_layout() {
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
  const UInt8 keyboard = LMGetKbdType();
  const auto id = source ? static_cast<CFStringRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID))
                         : nullptr;
  char name[256] = "";
  if (id) CFStringGetCString(id, name, sizeof name, kCFStringEncodingUTF8);
  if (layout_ && layout_source_ == name && layout_keyboard_ == keyboard) {
    if (source) CFRelease(source);
    return *layout_;
  }
  std::vector<LayoutKey> keys;
  if (data) {
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    for (UInt16 code = 0; code < 128; ++code)
      for (bool command : {false, true})
        for (bool shift : {false, true}) {
          const UInt32 modifiers = (((shift ? shiftKey : 0) | (command ? cmdKey : 0)) >> 8) & 0xFF;
          UInt32 state = 0;
          UniChar chars[4];
          UniCharCount length = 0;
          if (UCKeyTranslate(layout, code, kUCKeyActionDisplay, modifiers, keyboard, kUCKeyTranslateNoDeadKeysMask,
                             &state, 4, &length, chars) != noErr)
            continue;
          // Pressed, a dead key types nothing and leaves a state behind.
          UInt32 dead = 0;
          UniChar pressed[4];
          UniCharCount typed = 0;
          const bool is_dead = UCKeyTranslate(layout, code, kUCKeyActionDown, modifiers, keyboard, 0, &dead, 4,
                                              &typed, pressed) == noErr &&
                               typed == 0 && dead != 0;
          keys.push_back({code, shift, std::u16string(reinterpret_cast<const char16_t*>(chars), length), command,
                          is_dead});
        }
  }
  if (source) CFRelease(source);
  layout_ = Layout(keys);
  layout_source_ = name;
  layout_keyboard_ = keyboard;
  return *layout_;
}

}  // namespace mirevo::platform::macos
