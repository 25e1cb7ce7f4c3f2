#import <Carbon/Carbon.h>
#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/macos/macos_input_source.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {
namespace {

std::string cf_text(CFStringRef s) {
  char buffer[256];
  return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? std::string(buffer) : "";
}

bool cf_flag(TISInputSourceRef s, CFStringRef property, bool otherwise) {
  const auto value = static_cast<CFBooleanRef>(TISGetInputSourceProperty(s, property));
  return value ? CFBooleanGetValue(value) : otherwise;
}

InputSourceInfo source_info(TISInputSourceRef s) {
  InputSourceInfo info;
  if (!s) return info;
  info.id = cf_text(static_cast<CFStringRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceID)));
  const auto type = static_cast<CFStringRef>(TISGetInputSourceProperty(s, kTISPropertyInputSourceType));
  info.keyboard_layout = type && CFEqual(type, kTISTypeKeyboardLayout);
  info.input_mode = type && CFEqual(type, kTISTypeKeyboardInputMode);
  info.ascii_capable = cf_flag(s, kTISPropertyInputSourceIsASCIICapable, false);
  info.enabled = cf_flag(s, kTISPropertyInputSourceIsEnabled, false);
  info.select_capable = cf_flag(s, kTISPropertyInputSourceIsSelectCapable, false);
  return info;
}

// The layout to type with, retained for the caller (choose_ascii_layout);
// null when the person has none enabled.
TISInputSourceRef ascii_layout() {
  TISInputSourceRef suggested = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
  NSDictionary* filter = @{
    (__bridge NSString*)kTISPropertyInputSourceType : (__bridge id)kTISTypeKeyboardLayout,
    (__bridge NSString*)kTISPropertyInputSourceIsASCIICapable : @YES,
  };
  CFArrayRef listed = TISCreateInputSourceList((__bridge CFDictionaryRef)filter, false);
  std::vector<TISInputSourceRef> enabled;
  std::vector<InputSourceInfo> infos;
  for (CFIndex i = 0, n = listed ? CFArrayGetCount(listed) : 0; i < n; ++i) {
    auto s = static_cast<TISInputSourceRef>(const_cast<void*>(CFArrayGetValueAtIndex(listed, i)));
    enabled.push_back(s);
    infos.push_back(source_info(s));
  }
  const std::optional<std::string> chosen = choose_ascii_layout(source_info(suggested), infos);
  TISInputSourceRef out = nullptr;
  if (chosen && suggested && source_info(suggested).id == *chosen) {
    out = suggested;
    suggested = nullptr;
  } else if (chosen) {
    for (std::size_t i = 0; i < infos.size() && !out; ++i)
      if (infos[i].id == *chosen) out = static_cast<TISInputSourceRef>(const_cast<void*>(CFRetain(enabled[i])));
  }
  if (suggested) CFRelease(suggested);
  if (listed) CFRelease(listed);
  return out;
}

// The "Select the previous input source" entry of the system's symbolic
// hot keys, as the person's preferences hold it.
SymbolicHotKey previous_source_hot_key() {
  SymbolicHotKey entry;
  NSDictionary* all = CFBridgingRelease(
      CFPreferencesCopyAppValue(CFSTR("AppleSymbolicHotKeys"), CFSTR("com.apple.symbolichotkeys")));
  if (![all isKindOfClass:[NSDictionary class]]) return entry;
  NSDictionary* hot_key = all[@(std::to_string(kSelectPreviousSourceHotKey).c_str())];
  if (![hot_key isKindOfClass:[NSDictionary class]]) return entry;
  entry.present = true;
  id enabled = hot_key[@"enabled"];
  entry.enabled = [enabled isKindOfClass:[NSNumber class]] && [(NSNumber*)enabled boolValue];
  NSDictionary* value = hot_key[@"value"];
  if (![value isKindOfClass:[NSDictionary class]]) return entry;
  NSArray* parameters = value[@"parameters"];
  if (![parameters isKindOfClass:[NSArray class]]) return entry;
  for (id p in parameters) {
    if (![p isKindOfClass:[NSNumber class]]) return entry;
    entry.parameters.push_back([(NSNumber*)p longLongValue]);
  }
  return entry;
}

}  // namespace

InputSources::~InputSources() {
  if (person_) CFRelease(person_);
}

// Selects the ASCII-capable layout when the source selected now would
// compose the keys.
InputSources::ForTyping InputSources::for_typing() {
  ForTyping out;
  TISInputSourceRef current = TISCopyCurrentKeyboardInputSource();
  const InputSourceInfo info = source_info(current);
  const bool first = !typing_.switched();
  // The layouts are looked through only when a switch is due.
  TISInputSourceRef ascii = first && !types_as_layout(info) ? ascii_layout() : nullptr;
  std::optional<std::string> ascii_id;
  if (ascii) ascii_id = source_info(ascii).id;
  auto action = typing_.before_typing(info, ascii_id, now_seconds());
  if (action == TypingSource::Action::SelectAscii && !ascii) {
    // Someone chose another source mid-text: ours again.
    NSDictionary* filter = @{(__bridge NSString*)kTISPropertyInputSourceID : @(typing_.ours().c_str())};
    CFArrayRef listed = TISCreateInputSourceList((__bridge CFDictionaryRef)filter, false);
    if (listed && CFArrayGetCount(listed) > 0)
      ascii = static_cast<TISInputSourceRef>(const_cast<void*>(CFRetain(CFArrayGetValueAtIndex(listed, 0))));
    if (listed) CFRelease(listed);
  }
  if (action == TypingSource::Action::SelectAscii) {
    if (first && current) {
      if (person_) CFRelease(person_);
      person_ = static_cast<TISInputSourceRef>(const_cast<void*>(CFRetain(current)));
    }
    if (ascii && TISSelectInputSource(ascii) == noErr) {
      out.selected_now = first;
    } else {
      action = typing_.select_failed();
      if (person_) CFRelease(person_);
      person_ = nullptr;
    }
  }
  out.carry = action == TypingSource::Action::Carry;
  if (current) CFRelease(current);
  if (ascii) CFRelease(ascii);
  return out;
}

void InputSources::typed() {
  if (typing_.switched()) check_idle_later();
}

void InputSources::person_back() {
  if (!typing_.switched()) return;
  finish(typing_.done(current_id()));
}

std::string InputSources::current_id() {
  TISInputSourceRef current = TISCopyCurrentKeyboardInputSource();
  std::string id = source_info(current).id;
  if (current) CFRelease(current);
  return id;
}

void InputSources::finish(TypingSource::Action action) {
  if (action == TypingSource::Action::SelectPerson && person_) restore(person_);
  if (!typing_.switched() && person_) {
    CFRelease(person_);
    person_ = nullptr;
  }
}

// Through the system's shortcut when the person has it and nothing of ours
// is held, checked a moment later; else, or when it did nothing, through
// the Text Input Sources.
void InputSources::restore(TISInputSourceRef person) {
  const std::optional<Chord> shortcut = ours_held_() ? std::nullopt : hot_key_chord(previous_source_hot_key());
  if (!shortcut) {
    TISSelectInputSource(person);
    return;
  }
  try {
    for (const PostedKey& k : chord_events(*shortcut)) poster_.post_key(k.code, k.down, k.flags);
  } catch (const Error&) {
    TISSelectInputSource(person);
    return;
  }
  const std::string ours = typing_.ours();
  CFRetain(person);
  const auto delay = static_cast<int64_t>(kShortcutSettle * NSEC_PER_SEC);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(), ^{
    pooled([&] {
      // Still ours, and no new text typed meanwhile: the shortcut did
      // nothing. Any other source is the shortcut's doing or the person's.
      if (!typing_.switched() && current_id() == ours) TISSelectInputSource(person);
    });
    CFRelease(person);
  });
}

// Typing that stops without another input after it (the text's end) gets
// the person's source back once idle.
void InputSources::check_idle_later() {
  const auto delay = static_cast<int64_t>((TypingSource::kIdle + 0.05) * NSEC_PER_SEC);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), dispatch_get_main_queue(), ^{
    pooled([this] {
      if (typing_.switched()) finish(typing_.idle(current_id(), now_seconds()));
    });
  });
}

}  // namespace mirevo::platform::macos
