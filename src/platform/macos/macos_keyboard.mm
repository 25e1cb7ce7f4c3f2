#import <AppKit/AppKit.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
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

std::string cf_text(CFStringRef s) {
  char buffer[256];
  return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? std::string(buffer) : "";
}

InputSourceInfo source_info(TISInputSourceRef s) {
  InputSourceInfo info;
  if (!s) return info;
  info.id = cf_text(static_cast<CFStringRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceID)));
  const auto type = static_cast<CFStringRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceType));
  info.keyboard_layout = type && CFEqual(type, kTISTypeKeyboardLayout);
  const auto ascii = static_cast<CFBooleanRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceIsASCIICapable));
  info.ascii_capable = ascii && CFBooleanGetValue(ascii);
  return info;
}

std::uint64_t modifier_of(const Key& key) {
  if (key.kind != Key::Kind::Named) return 0;
  const auto k = named_key(static_cast<NamedKey>(key.code));
  return k ? k->modifier : 0;
}

}  // namespace

Keyboard::~Keyboard() {
  if (person_) CFRelease(person_);
}

void Keyboard::key(Key key, bool down) {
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

// Under an input method the text is typed with the ASCII-capable layout
// selected (mac_logic.h, TypingSource), which the focused application
// hears of a moment later: the first character waits for that.
void Keyboard::type_character(char32_t ch) {
  bool selected = false;
  on_main([&] { selected = ascii_source_for_typing(); });
  if (selected) std::this_thread::sleep_for(std::chrono::milliseconds(kSourceSettleMs));
  on_main([&] {
    const TypingStep step = plan_character(ch, current_layout());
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
    if (typing_.switched()) check_typing_idle_later();
  });
}

// Selects the ASCII-capable layout when the source selected now would
// compose the keys; true when this text's first switch happened just now
// (a selection made again mid-text is not waited for).
bool Keyboard::ascii_source_for_typing() {
  TISInputSourceRef current = TISCopyCurrentKeyboardInputSource();
  TISInputSourceRef ascii = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
  const bool first = !typing_.switched();
  const auto action = typing_.before_typing(source_info(current), source_info(ascii).id, now_seconds());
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

void Keyboard::person_source_back() {
  if (!typing_.switched()) return;
  finish_typing(typing_.done(current_source_id()));
}

std::string Keyboard::current_source_id() {
  TISInputSourceRef current = TISCopyCurrentKeyboardInputSource();
  std::string id = source_info(current).id;
  if (current) CFRelease(current);
  return id;
}

void Keyboard::finish_typing(TypingSource::Action action) {
  if (action == TypingSource::Action::SelectPerson && person_) TISSelectInputSource(person_);
  if (!typing_.switched() && person_) {
    CFRelease(person_);
    person_ = nullptr;
  }
}

// Typing that stops without another input after it (the text's end) gets
// the person's source back once idle.
void Keyboard::check_typing_idle_later() {
  const auto delay = static_cast<int64_t>((TypingSource::kIdle + 0.05) * NSEC_PER_SEC);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(), ^{
    pooled([this] {
      if (typing_.switched()) finish_typing(typing_.idle(current_source_id(), now_seconds()));
    });
  });
}

void Keyboard::post_media(int code, bool down) {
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

// The layout as it is now: the person may switch at any time. Main queue.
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
  std::vector<LayoutKey> keys;
  if (data) {
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    for (UInt16 code = 0; code < 128; ++code)
      for (bool shift : {false, true}) {
        UInt32 dead = 0;
        UniChar chars[4];
        UniCharCount length = 0;
        const UInt32 modifiers = shift ? (shiftKey >> 8) & 0xFF : 0;
        if (UCKeyTranslate(layout, code, kUCKeyActionDisplay, modifiers, LMGetKbdType(), kUCKeyTranslateNoDeadKeysMask,
                           &dead, 4, &length, chars) == noErr)
          keys.push_back({code, shift, std::u16string(reinterpret_cast<const char16_t*>(chars), length)});
      }
  }
  if (source) CFRelease(source);
  return Layout(keys);
}

}  // namespace mirevo::platform::macos
