// The macOS backend's decisions, checked here where no Mac runs: key codes
// and refusals, modifier flags, mouse event types, the typing plan through a
// keyboard layout (US and French AZERTY, as UCKeyTranslate reports them),
// the capture's pixel layout and the clipboard commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "control/backend.h"
#include "platform/fake/fake.h"
#include "control/guard.h"
#include "platform/macos/mac_logic.h"
#include "control/pointer.h"
#include "control/settings.h"

using namespace mirevo;
using namespace mirevo::platform::macos;
using platform::NamedKey;
using platform::Button;

namespace {

// What UCKeyTranslate gives for a few keys of each layout (code, Shift, text).
// The keypad comes first in key-code order (0x41-0x5C) only where the main
// keyboard's key is found later, as UCKeyTranslate walks codes 0-127.
std::vector<LayoutKey> us() {
  return {{0x00, false, u"a"}, {0x00, true, u"A"}, {0x0C, false, u"q"}, {0x0C, true, u"Q"},
          {0x12, false, u"1"}, {0x12, true, u"!"}, {0x08, false, u"c"}, {0x09, false, u"v"},
          {0x11, false, u"t"}, {0x1C, false, u"8"}, {0x1C, true, u"*"}, {0x18, false, u"="},
          {0x18, true, u"+"}, {0x24, false, u"\r"}, {0x32, false, u"`"}, {0x32, true, u"~"},
          {0x43, false, u"*"}, {0x45, false, u"+"}, {0x4B, false, u"/"}, {0x53, false, u"1"},
          {0x2C, false, u"/"}};
}
std::vector<LayoutKey> azerty() {
  return {{0x00, false, u"q"}, {0x00, true, u"Q"}, {0x0C, false, u"a"}, {0x0C, true, u"A"},
          {0x12, false, u"&"}, {0x12, true, u"1"}, {0x08, false, u"c"}, {0x09, false, u"v"},
          {0x53, false, u"1"}};
}

}  // namespace

TEST(MacKeys, NamedKeysHaveTheirCodesAndMissingOnesAreRefused) {
  struct Case {
    NamedKey key;
    std::uint16_t code;
    std::uint64_t flag;
  };
  const Case cases[] = {
      {NamedKey::Return, 0x24, 0},          {NamedKey::Tab, 0x30, 0},
      {NamedKey::Space, 0x31, 0},           {NamedKey::BackSpace, 0x33, 0},
      {NamedKey::Delete, 0x75, 0},          {NamedKey::Escape, 0x35, 0},
      {NamedKey::Left, 0x7B, 0},            {NamedKey::Up, 0x7E, 0},
      {NamedKey::F1, 0x7A, 0},              {NamedKey::F10, 0x6D, 0},
      {NamedKey::F20, 0x5A, 0},             {NamedKey::KP0, 0x52, 0},
      {NamedKey::KP8, 0x5B, 0},             {NamedKey::KPEnter, 0x4C, 0},
      {NamedKey::SuperL, 0x37, kFlagCommand}, {NamedKey::SuperR, 0x36, kFlagCommand},
      {NamedKey::ShiftL, 0x38, kFlagShift}, {NamedKey::ControlL, 0x3B, kFlagControl},
      {NamedKey::AltR, 0x3D, kFlagAlternate},
  };
  for (const Case& c : cases) {
    const auto k = named_key(c.key);
    ASSERT_TRUE(k) << static_cast<int>(c.key);
    EXPECT_EQ(k->code, c.code) << static_cast<int>(c.key);
    EXPECT_EQ(k->modifier, c.flag) << static_cast<int>(c.key);
  }
  for (NamedKey missing : {NamedKey::NumLock, NamedKey::ScrollLock, NamedKey::PrintScreen, NamedKey::Pause,
                           NamedKey::Menu, NamedKey::F21, NamedKey::F24, NamedKey::VolumeUp})
    EXPECT_FALSE(named_key(missing)) << static_cast<int>(missing);
  EXPECT_EQ(media_key(NamedKey::VolumeUp), 0);
  EXPECT_EQ(media_key(NamedKey::MediaPlayPause), 16);
  EXPECT_FALSE(media_key(NamedKey::MediaStop));
}

TEST(MacKeys, EveryEventCarriesTheModifiersHeld) {
  Modifiers m;
  m.press(kFlagCommand);
  m.press(kFlagShift);
  EXPECT_EQ(m.flags(), kFlagCommand | kFlagShift);
  // Held twice (by name and for a character's level): still held after one release.
  m.press(kFlagShift);
  m.release(kFlagShift);
  EXPECT_EQ(m.flags(), kFlagCommand | kFlagShift);
  m.release(kFlagShift);
  m.release(kFlagCommand);
  EXPECT_EQ(m.flags(), 0u);
  m.release(kFlagControl);  // never pressed
  EXPECT_EQ(m.flags(), 0u);
}

TEST(MacKeys, EveryEventCarriesWhatIsHeldAfterIt) {
  using platform::Key;
  const Layout layout(us());
  const Key cmd = Key::named(NamedKey::SuperL), shift = Key::named(NamedKey::ShiftL),
            ctrl = Key::named(NamedKey::ControlL);
  constexpr std::uint64_t C = kFlagCommand, S = kFlagShift, K = kFlagControl;
  struct Step {
    Key key;
    bool down;
    KeyEvent expected;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // Downs in order, ups in reverse, as a chord is pressed.
      {"cmd+shift+t",
       {{cmd, true, {0x37, C}}, {shift, true, {0x38, C | S}}, {Key::character(U't'), true, {0x11, C | S}},
        {Key::character(U't'), false, {0x11, C | S}}, {shift, false, {0x38, C}}, {cmd, false, {0x37, 0}}}},
      // The paste: Command's key-up carries nothing.
      {"command+v",
       {{cmd, true, {0x37, C}}, {Key::character(U'v'), true, {0x09, C}}, {Key::character(U'v'), false, {0x09, C}},
        {cmd, false, {0x37, 0}}}},
      // A character's level adds Shift to its key-down only.
      {"ctrl+!",
       {{ctrl, true, {0x3B, K}}, {Key::character(U'!'), true, {0x12, K | S}},
        {Key::character(U'!'), false, {0x12, K}}, {ctrl, false, {0x3B, 0}}}},
      // Shift held by name and by the other Shift key: up only with the last.
      {"shift_l+shift_r",
       {{shift, true, {0x38, S}}, {Key::named(NamedKey::ShiftR), true, {0x3C, S}},
        {Key::named(NamedKey::ShiftR), false, {0x3C, S}}, {shift, false, {0x38, 0}}}},
  };
  for (const Case& c : cases) {
    Modifiers held;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const KeyEvent e = key_event(s.key, s.down, layout, held);
      EXPECT_EQ(e.code, s.expected.code) << c.what << " step " << i;
      EXPECT_EQ(e.flags, s.expected.flags) << c.what << " step " << i;
    }
    // A click, a move or a wheel step after the chord carries no modifier.
    EXPECT_EQ(held.flags(), 0u) << c.what;
  }

  // Mid-chord, a button carries the chord's modifiers (cmd+click).
  Modifiers held;
  key_event(cmd, true, layout, held);
  EXPECT_EQ(held.flags(), C);

  // A typed capital carries Shift on its key-down alone.
  const TypingStep capital = plan_character(U'A', layout);
  const Modifiers none;
  EXPECT_EQ(typing_flags(capital, true, none), S);
  EXPECT_EQ(typing_flags(capital, false, none), 0u);

  // Keys the Mac has not, and characters the layout has not, are refused.
  EXPECT_THROW(key_event(Key::named(NamedKey::PrintScreen), true, layout, held), platform::Error);
  EXPECT_THROW(key_event(Key::character(U'ß'), true, layout, held), platform::Error);
  EXPECT_EQ(held.flags(), C);
}

TEST(MacKeys, FnBlockAndKeypadKeysCarryWhatHardwareSetsOnThemAlone) {
  using platform::Key;
  constexpr std::uint64_t Fn = kFlagSecondaryFn, Pad = kFlagNumericPad, K = kFlagControl;
  struct Case {
    NamedKey key;
    std::uint64_t extra;
  };
  const Case cases[] = {
      {NamedKey::Left, Fn | Pad}, {NamedKey::Up, Fn | Pad},       {NamedKey::Down, Fn | Pad},
      {NamedKey::Right, Fn | Pad}, {NamedKey::F1, Fn},            {NamedKey::F11, Fn},
      {NamedKey::F20, Fn},         {NamedKey::Home, Fn},          {NamedKey::End, Fn},
      {NamedKey::PageUp, Fn},      {NamedKey::PageDown, Fn},      {NamedKey::Delete, Fn},
      {NamedKey::Help, Fn},        {NamedKey::KP0, Pad},          {NamedKey::KP9, Pad},
      {NamedKey::KPEnter, Pad},    {NamedKey::KPAdd, Pad},        {NamedKey::KPDecimal, Pad},
      {NamedKey::Clear, Pad},      {NamedKey::Return, 0},         {NamedKey::BackSpace, 0},
      {NamedKey::Escape, 0},       {NamedKey::Tab, 0},            {NamedKey::Space, 0},
      {NamedKey::ControlL, 0},     {NamedKey::SuperL, 0},
  };
  const Layout layout(us());
  for (const Case& c : cases) {
    const auto k = named_key(c.key);
    ASSERT_TRUE(k);
    EXPECT_EQ(key_flags(k->code), c.extra) << static_cast<int>(c.key);
    Modifiers held;
    EXPECT_EQ(key_event(Key::named(c.key), true, layout, held).flags & (Fn | Pad), c.extra) << static_cast<int>(c.key);
  }
  // Control+Left as Mission Control's "move left a space" expects it: the
  // arrow's own flags on the arrow's events, never held after them.
  const Key ctrl = Key::named(NamedKey::ControlL), left = Key::named(NamedKey::Left);
  Modifiers held;
  EXPECT_EQ(key_event(ctrl, true, layout, held), (KeyEvent{0x3B, K}));
  EXPECT_EQ(key_event(left, true, layout, held), (KeyEvent{0x7B, K | Fn | Pad}));
  EXPECT_EQ(held.flags(), K);
  EXPECT_EQ(key_event(left, false, layout, held), (KeyEvent{0x7B, K | Fn | Pad}));
  EXPECT_EQ(key_event(ctrl, false, layout, held), (KeyEvent{0x3B, 0}));
  EXPECT_EQ(held.flags(), 0u);
  // A character typed from the keypad (the only key the layout has for it)
  // carries the keypad flag too.
  const Layout pad_only({{0x4B, false, u"/"}});
  EXPECT_EQ(typing_flags(plan_character(U'/', pad_only), true, held), Pad);
}

TEST(MacMouse, EventTypesAndWheel) {
  EXPECT_EQ(down_event(Button::Left), MouseEvent::LeftDown);
  EXPECT_EQ(up_event(Button::Right), MouseEvent::RightUp);
  EXPECT_EQ(down_event(Button::Middle), MouseEvent::OtherDown);
  EXPECT_EQ(cg_button(Button::Middle), 2u);
  EXPECT_EQ(move_event({}), MouseEvent::Moved);
  EXPECT_EQ(move_event({Button::Left}), MouseEvent::LeftDragged);
  EXPECT_EQ(move_event({Button::Middle}), MouseEvent::OtherDragged);
  EXPECT_EQ(wheel_steps(3), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(wheel_steps(-2), (std::vector<int>{-1, -1}));
  EXPECT_TRUE(wheel_steps(0).empty());
}

TEST(MacTyping, CharactersGoThroughTheLayoutOrAsThemselves) {
  const Layout u(us()), f(azerty());
  struct Case {
    const Layout* layout;
    char32_t ch;
    TypingStep::Kind kind;
    std::uint16_t code;
    bool shift;
  };
  const Case cases[] = {
      {&u, U'a', TypingStep::Kind::Key, 0x00, false}, {&u, U'A', TypingStep::Kind::Key, 0x00, true},
      {&u, U'!', TypingStep::Kind::Key, 0x12, true},  {&u, U'~', TypingStep::Kind::Key, 0x32, true},
      {&f, U'a', TypingStep::Kind::Key, 0x0C, false}, {&f, U'q', TypingStep::Kind::Key, 0x00, false},
      {&f, U'1', TypingStep::Kind::Key, 0x12, true},  {&u, U'\n', TypingStep::Kind::Key, 0x24, false},
      {&u, U'\t', TypingStep::Kind::Key, 0x30, false}, {&u, U'한', TypingStep::Kind::Unicode, kCarrierCode, false},
      // The main keyboard before the keypad, even with Shift.
      {&u, U'*', TypingStep::Kind::Key, 0x1C, true},  {&u, U'+', TypingStep::Kind::Key, 0x18, true},
      {&u, U'/', TypingStep::Kind::Key, 0x2C, false}, {&u, U'1', TypingStep::Kind::Key, 0x12, false},
      {&u, U'😀', TypingStep::Kind::Unicode, kCarrierCode, false},
  };
  for (const Case& c : cases) {
    const TypingStep s = plan_character(c.ch, *c.layout);
    EXPECT_EQ(s.kind, c.kind) << static_cast<unsigned>(c.ch);
    EXPECT_EQ(s.stroke.code, c.code) << static_cast<unsigned>(c.ch);
    EXPECT_EQ(s.stroke.shift, c.shift) << static_cast<unsigned>(c.ch);
  }
  EXPECT_EQ(plan_character(U'😀', u).text, u"😀");
  for (char32_t bad : {U'\x01', U'\x0c', U'\x7f', U'\x85'}) EXPECT_FALSE(can_type(bad));
  for (char32_t ok : {U'\n', U'\t', U'a', U'한', U'😀'}) EXPECT_TRUE(can_type(ok));
}

TEST(MacTyping, DeadKeysAreNoCharactersKeyAndChordsWithCommandUseTheCommandTable) {
  using platform::Key;
  // French: "^" is a dead key (pressed, it types nothing; "^" then "e" is
  // "ê"), so "^" is carried, and "e" after it stays a plain "e".
  const Layout french({{0x21, false, u"^", false, true},
                       {0x21, true, u"¨", false, true},
                       {0x0E, false, u"e"},
                       {0x0E, true, u"E"},
                       {0x2A, false, u"`", false, true}});
  struct Case {
    char32_t ch;
    TypingStep::Kind kind;
    std::uint16_t code;
  };
  const Case cases[] = {
      {U'^', TypingStep::Kind::Unicode, kCarrierCode},
      {U'¨', TypingStep::Kind::Unicode, kCarrierCode},
      {U'`', TypingStep::Kind::Unicode, kCarrierCode},
      {U'e', TypingStep::Kind::Key, 0x0E},
      {U'ê', TypingStep::Kind::Unicode, kCarrierCode},
  };
  for (const Case& c : cases) {
    const TypingStep step = plan_character(c.ch, french);
    EXPECT_EQ(step.kind, c.kind) << static_cast<unsigned>(c.ch);
    EXPECT_EQ(step.stroke.code, c.code) << static_cast<unsigned>(c.ch);
  }
  EXPECT_EQ(plan_character(U'^', french).text, u"^");

  // "Dvorak - QWERTY ⌘": typing follows Dvorak, chords with Command follow
  // QWERTY. V types on the Dvorak key (0x2F), Command+V goes to QWERTY's V
  // (0x09), where the layout itself puts it.
  const Layout dvorak({{0x2F, false, u"v"}, {0x09, false, u"k"}, {0x09, false, u"v", true},
                       {0x2F, false, u".", true}, {0x08, false, u"j"}, {0x08, false, u"c", true},
                       {0x22, false, u"c"}, {0x12, false, u"1"}});
  EXPECT_EQ(plan_character(U'v', dvorak).stroke.code, 0x2F);
  const Key cmd = Key::named(NamedKey::SuperL), ctrl = Key::named(NamedKey::ControlL);
  Modifiers held;
  key_event(cmd, true, dvorak, held);
  EXPECT_EQ(key_event(Key::character(U'v'), true, dvorak, held).code, 0x09);
  EXPECT_EQ(key_event(Key::character(U'c'), true, dvorak, held).code, 0x08);
  // A character the Command table lacks is found in the plain one.
  EXPECT_EQ(key_event(Key::character(U'1'), true, dvorak, held).code, 0x12);
  key_event(cmd, false, dvorak, held);
  // Without Command (Control+V), the plain table.
  key_event(ctrl, true, dvorak, held);
  EXPECT_EQ(key_event(Key::character(U'v'), true, dvorak, held).code, 0x2F);
  key_event(ctrl, false, dvorak, held);
  // Without a layout at all, every character is carried; line ends and
  // tabs keep their keys.
  EXPECT_EQ(plan_carried(U'a').kind, TypingStep::Kind::Unicode);
  EXPECT_EQ(plan_carried(U'a').stroke.code, kCarrierCode);
  EXPECT_EQ(plan_carried(U'\n').stroke.code, 0x24);
  EXPECT_EQ(plan_carried(U'\t').stroke.code, 0x30);
}

TEST(MacCapture, OnlyLittleEndianAlphaFirstIsTakenAsItIsAndRowsKeepTheirStride) {
  const std::uint32_t little = 2 << 12;
  EXPECT_TRUE(is_bgra(little | 2, 32));   // premultiplied first
  EXPECT_TRUE(is_bgra(little | 6, 32));   // skip first
  EXPECT_FALSE(is_bgra(little | 1, 32));  // premultiplied last: R, G, B, A
  EXPECT_FALSE(is_bgra(4 << 12 | 2, 32)); // big-endian: A, R, G, B
  EXPECT_FALSE(is_bgra(little | 2, 64));
  const std::vector<std::uint8_t> rows(3 * 40, 7);
  const platform::Capture c = capture_from_rows(rows.data(), 40, 9, 3);
  EXPECT_EQ(c.width, 9);
  EXPECT_EQ(c.stride, 40);
  EXPECT_EQ(c.pixels.size(), 120u);
}

TEST(MacClipboard, CommandsRunUnderAUtf8Locale) {
  EXPECT_EQ(clipboard_read_argv(), (std::vector<std::string>{"/usr/bin/env", "LC_ALL=en_US.UTF-8", "/usr/bin/pbpaste"}));
  EXPECT_EQ(clipboard_write_argv().back(), "/usr/bin/pbcopy");
  EXPECT_NE(screen_recording_message().find("화면 및 시스템 오디오 기록"), std::string::npos);
  EXPECT_NE(screen_recording_message().find("다시"), std::string::npos);
  EXPECT_NE(accessibility_message().find("손쉬운 사용"), std::string::npos);
}

TEST(MacCapture, ScreenCaptureKitsAnswerDecidesAndEveryFailureNamesTheDisplay) {
  using Stage = CaptureFault::Stage;
  struct Case {
    CaptureFault fault;
    platform::ErrorKind kind;
    const char* contains;
  };
  const Case cases[] = {
      // The person declined: the Korean guidance, whatever the preflight said.
      {{.stage = Stage::Content, .screencapturekit_error = true, .code = kUserDeclined, .description = "declined"},
       platform::ErrorKind::Permission, "화면 및 시스템 오디오 기록"},
      {{.stage = Stage::Image, .screencapturekit_error = true, .code = kUserDeclined, .description = {}},
       platform::ErrorKind::Permission,
       "화면 기록 권한"},
      // The same number from another domain is not a refusal.
      {{.stage = Stage::Image, .screencapturekit_error = false, .code = kUserDeclined, .description = "Other -3801"},
       platform::ErrorKind::Other, "Other -3801"},
      // Any other error is told as the system tells it.
      {{.stage = Stage::Image, .screencapturekit_error = true, .code = -3802, .description = "Failed to start"},
       platform::ErrorKind::Other, "Failed to start (오류 -3802)"},
      {{.stage = Stage::Content, .timed_out = true, .description = {}}, platform::ErrorKind::DisplayUnavailable, "5초"},
      {{.stage = Stage::Image, .description = {}}, platform::ErrorKind::Other, "이미지를 주지 않았습니다"},
  };
  for (const Case& c : cases) {
    const platform::Error e = capture_error(c.fault);
    EXPECT_EQ(e.kind, c.kind) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.contains), std::string::npos) << e.what();
    // What the tests and the assistant look for: the permission, or the display.
    const std::string text = e.what();
    EXPECT_TRUE(text.find("화면 기록") != std::string::npos || text.find("디스플레이") != std::string::npos) << text;
  }
}

TEST(MacTyping, InputMethodsAreSwitchedToTheAsciiLayoutForTypingAndBack) {
  const InputSourceInfo us{"com.apple.keylayout.US", true, true}, abc{"com.apple.keylayout.ABC", true, true},
      french{"com.apple.keylayout.French", true, true}, russian{"com.apple.keylayout.Russian", true, false},
      korean{"com.apple.inputmethod.Korean.2SetKorean", false, false, true},
      romaji{"com.apple.inputmethod.Kotoeri.RomajiTyping.Roman", false, true, true},
      hiragana{"com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", false, false, true},
      pinyin{"com.apple.inputmethod.SCIM.ITABC", false, false, true};
  // A layout that types ASCII as itself, and an input method's ASCII mode
  // (Japanese in Roman mode), are left as they are.
  for (const auto& s : {us, abc, french, romaji}) EXPECT_TRUE(types_as_layout(s)) << s.id;
  for (const auto& s : {russian, korean, hiragana, pinyin}) EXPECT_FALSE(types_as_layout(s)) << s.id;

  using A = TypingSource::Action;
  TypingSource plain;
  EXPECT_EQ(plain.before_typing(us, abc.id, 0), A::Keep);
  EXPECT_EQ(plain.before_typing(romaji, abc.id, 0), A::Keep);
  EXPECT_EQ(plain.done(us.id), A::Keep);

  // Korean 2-Set: ABC for the whole text (one switch), Korean back after it.
  TypingSource t;
  EXPECT_EQ(t.before_typing(korean, abc.id, 0.00), A::SelectAscii);
  EXPECT_EQ(t.ours(), abc.id);
  EXPECT_EQ(t.before_typing(abc, abc.id, 0.02), A::Keep);
  EXPECT_EQ(t.idle(abc.id, 0.02 + TypingSource::kIdle / 2), A::Keep);  // between characters
  EXPECT_EQ(t.before_typing(abc, abc.id, 0.04), A::Keep);
  EXPECT_EQ(t.idle(abc.id, 0.04 + TypingSource::kIdle), A::SelectPerson);
  EXPECT_EQ(t.done(abc.id), A::Keep);  // once only
  EXPECT_FALSE(t.switched());

  // Halted midway (release_all) or another input next: back at once.
  EXPECT_EQ(t.before_typing(korean, abc.id, 1), A::SelectAscii);
  EXPECT_EQ(t.done(abc.id), A::SelectPerson);

  // The person chose another source meanwhile: theirs stays.
  EXPECT_EQ(t.before_typing(korean, abc.id, 2), A::SelectAscii);
  EXPECT_EQ(t.done(pinyin.id), A::Keep);

  // Something switched away from ours mid-text: ours again, for the text.
  EXPECT_EQ(t.before_typing(korean, abc.id, 3), A::SelectAscii);
  EXPECT_EQ(t.before_typing(korean, std::nullopt, 3.02), A::SelectAscii);
  EXPECT_EQ(t.done(abc.id), A::SelectPerson);

  // No ASCII-capable layout the person has enabled, or one that would not
  // be selected: the text is carried under the person's own source, never
  // refused, and nothing is switched.
  EXPECT_EQ(t.before_typing(korean, std::nullopt, 4), A::Carry);
  EXPECT_FALSE(t.switched());
  EXPECT_EQ(t.before_typing(korean, abc.id, 5), A::SelectAscii);
  EXPECT_EQ(t.select_failed(), A::Carry);
  EXPECT_FALSE(t.switched());
  EXPECT_EQ(t.done(korean.id), A::Keep);
}

TEST(MacTyping, OnlyAnEnabledAsciiLayoutIsChosen) {
  const InputSourceInfo abc{"com.apple.keylayout.ABC", true, true},
      removed{"com.apple.keylayout.US", true, true, false, false, false},
      german{"com.apple.keylayout.German", true, true}, russian{"com.apple.keylayout.Russian", true, false},
      roman{"com.apple.inputmethod.Kotoeri.RomajiTyping.Roman", false, true, true};
  struct Case {
    const char* what;
    InputSourceInfo suggested;
    std::vector<InputSourceInfo> enabled;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the system's suggestion, enabled", abc, {german, abc}, abc.id},
      {"a suggestion the person removed: their own enabled one", removed, {russian, german, abc}, german.id},
      {"nothing suggested", {}, {abc}, abc.id},
      {"only input modes and non-ASCII layouts enabled", removed, {russian, roman}, std::nullopt},
      {"nothing at all", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_ascii_layout(c.suggested, c.enabled), c.expected) << c.what;
}

TEST(MacTyping, ThePersonsSourceComesBackThroughTheSystemsOwnShortcut) {
  constexpr std::uint64_t K = kFlagControl, A = kFlagAlternate, S = kFlagShift, C = kFlagCommand,
                          Fn = kFlagSecondaryFn;
  struct Case {
    const char* what;
    SymbolicHotKey entry;
    std::optional<Chord> expected;
  };
  const std::vector<Case> cases = {
      {"Control+Space, the default", {true, true, {32, 49, 262144}}, Chord{0x31, K}},
      {"Option+Command+Space", {true, true, {32, 49, 1572864}}, Chord{0x31, A | C}},
      {"F18, as a remapped Caps Lock", {true, true, {65535, 79, 8388608}}, Chord{0x4F, Fn}},
      {"switched off", {true, false, {32, 49, 262144}}, std::nullopt},
      {"switched off, the key not stored", {true, false, {}}, std::nullopt},
      {"never changed, so not stored: the default", {}, Chord{0x31, K}},
      {"enabled, the key not stored: the default", {true, true, {}}, Chord{0x31, K}},
      {"too few parameters", {true, true, {32, 49}}, std::nullopt},
      {"no key", {true, true, {65535, 65535, 262144}}, std::nullopt},
      {"flags beyond the modifiers", {true, true, {32, 49, 262144 | 0x100}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hot_key_chord(c.entry), c.expected) << c.what;

  // Pressed as a person presses it: each event carries the modifiers down
  // after it, the key its own flags too.
  EXPECT_EQ(chord_events({0x31, K}), (std::vector<PostedKey>{
                                          {0x3B, true, K}, {0x31, true, K}, {0x31, false, K}, {0x3B, false, 0}}));
  EXPECT_EQ(chord_events({0x31, S | C}),
            (std::vector<PostedKey>{{0x38, true, S},
                                    {0x37, true, S | C},
                                    {0x31, true, S | C},
                                    {0x31, false, S | C},
                                    {0x37, false, S},
                                    {0x38, false, 0}}));
  EXPECT_EQ(chord_events({0x4F, Fn}), (std::vector<PostedKey>{{0x4F, true, Fn}, {0x4F, false, Fn}}));
  EXPECT_EQ(chord_events({0x7B, K}),
            (std::vector<PostedKey>{{0x3B, true, K},
                                    {0x7B, true, K | Fn | kFlagNumericPad},
                                    {0x7B, false, K | Fn | kFlagNumericPad},
                                    {0x3B, false, 0}}));
}

namespace {

// The fake desktop as a Mac shows it to the program: posting is
// asynchronous, so a read of the pointer right after a move shows where the
// move `lag` moves back put it, and each later read shows the pointer a move
// further on, until it is where the last move put it; unless the person's
// hand has put it somewhere. The reads go through the backend's
// PointerEcho, as macos_backend.mm's do.
class LaggingMac final : public platform::Backend {
 public:
  LaggingMac(fake::Backend& desk, std::size_t lag) : desk_(desk), lag_(lag) {}
  std::optional<LogicalPoint> hand;  // where the person put the pointer

  std::string name() const override { return "macos"; }
  platform::Capture capture() override { return desk_.capture(); }
  platform::DisplayInfo display() override { return desk_.display(); }
  LogicalPoint pointer_position() override {
    if (hand) return echo_.report(*hand);
    if (landed_.empty()) return echo_.report(desk_.pointer_position());
    const LogicalPoint read = landed_[shown_];
    if (shown_ + 1 < landed_.size()) ++shown_;
    return echo_.report(read);
  }
  void move_pointer(LogicalPos to) override {
    if (landed_.empty()) landed_.push_back(desk_.pointer_position());
    desk_.move_pointer(to);
    landed_.push_back(desk_.pointer());
    shown_ = std::max(shown_, landed_.size() - 1 - std::min(lag_, landed_.size() - 1));
    echo_.posted({static_cast<int>(std::lround(to.x)), static_cast<int>(std::lround(to.y))});
  }
  void button(platform::Button b, bool down) override { desk_.button(b, down); }
  void click(platform::Button b, int count) override { desk_.click(b, count); }
  void wheel(int notches) override { desk_.wheel(notches); }
  void key(platform::Key key, bool down) override { desk_.key(key, down); }
  bool can_type(char32_t ch) override { return desk_.can_type(ch); }
  void type_character(char32_t ch) override { desk_.type_character(ch); }
  void release_all() override { desk_.release_all(); }
  platform::TextEntry text_entry() override { return desk_.text_entry(); }
  void shutdown() override { desk_.shutdown(); }
  std::vector<platform::CheckItem> check() override { return desk_.check(); }
  double monotonic_seconds() override { return desk_.monotonic_seconds(); }
  void sleep_seconds(double s) override { desk_.sleep_seconds(s); }

 private:
  fake::Backend& desk_;
  std::size_t lag_;
  std::vector<LogicalPoint> landed_;
  std::size_t shown_ = 0;
  PointerEcho echo_;
};

}  // namespace

TEST(MacPointer, OurMovesStillLandingAreNoTakeoverThePersonsHandIs) {
  for (std::size_t lag : {1u, 3u, 8u}) {
    bus::reset();
    fake::Backend desk;
    desk.set_physical_size(2880, 1800);
    desk.set_logical_size(1440, 900);
    LaggingMac mac(desk, lag);
    control::attach(mac);
    control::set_target_width(1366);
    control::move_mouse({100, 100});
    control::drag({100, 100}, {1300, 800});
    control::click({683, 426});
    EXPECT_FALSE(bus::get_state().paused) << "lag " << lag;

    // The person's hand, mid-drag: a place we never posted.
    desk.on_event([&](const fake::Event& e) {
      if (e.kind == fake::Event::Kind::Button && e.down) mac.hand = LogicalPoint{20, 850};
    });
    EXPECT_THROW(control::drag({1300, 800}, {100, 100}), control::ControlBlocked) << "lag " << lag;
    EXPECT_TRUE(bus::get_state().paused) << "lag " << lag;
  }
}

TEST(MacPointer, AReadOfALatePlaceIsWhereWeLastPutThePointer) {
  PointerEcho echo;
  EXPECT_EQ(echo.report({7, 9}).x, 7);  // nothing posted yet: as read
  for (int i = 1; i <= 40; ++i) echo.posted({10 * i, 5 * i});
  struct Case {
    LogicalPoint read;
    LogicalPoint expected;
  };
  const Case cases[] = {
      {{400, 200}, {400, 200}},  // landed
      {{390, 195}, {400, 200}},  // one move behind
      {{91, 46}, {400, 200}},    // within a point of an older one
      {{500, 20}, {500, 20}},    // nowhere we posted: someone else's
      {{50, 25}, {50, 25}},      // posted too long ago to be in flight
      {{7, 9}, {7, 9}},          // where it was before our first move, long ago
  };
  for (const Case& c : cases) {
    const LogicalPoint r = echo.report(c.read);
    EXPECT_EQ(r.x, c.expected.x) << c.read.x << "," << c.read.y;
    EXPECT_EQ(r.y, c.expected.y) << c.read.x << "," << c.read.y;
  }
  // The place last read before a move is left by that move: a late read of
  // it is ours.
  echo.posted({600, 300});
  EXPECT_EQ(echo.report({7, 9}).x, 600);
}

TEST(MacClipboard, ThePersonsClipboardComesBackWholeAfterThePaste) {
  const std::vector<ClipItem> rich = {
      {{"public.rtf", "{\\rtf1 hi}"}, {kPlainTextType, "hi\r\n"}},
      {{"public.png", std::string("\x89PNG\0\x01", 6)}},
  };
  const std::vector<ClipItem> image = {{{"public.tiff", "II*"}}};
  EXPECT_EQ(clipboard_text(rich), "hi\r\n");
  EXPECT_EQ(clipboard_text(image), "");  // still put back, whole
  EXPECT_EQ(clipboard_text({}), "");

  using W = ClipboardExchange::Write;
  ClipboardExchange x;
  // Read, paste, put back: the second write restores every item and type.
  x.saved(rich);
  EXPECT_EQ(x.on_write(), W::Offer);
  EXPECT_TRUE(x.offered());
  EXPECT_EQ(x.on_write(), W::RestoreSaved);
  const auto& back = x.saved_items();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0][0].type, "public.rtf");
  EXPECT_EQ(back[1][0].bytes, rich[1][0].bytes);
  x.restored(true);
  EXPECT_TRUE(x.saved_items().empty());
  // The next exchange starts afresh; a write with no read before is an offer.
  EXPECT_EQ(x.on_write(), W::Offer);
  EXPECT_EQ(x.on_write(), W::Offer);
  EXPECT_FALSE(x.offered());
}

TEST(MacClipboard, ThePersonsSaveIsKeptUntilItIsReallyBack) {
  const std::vector<ClipItem> person = {{{kPlainTextType, "person's"}}};
  const std::vector<ClipItem> ours = {{{kPlainTextType, "ours"}}};
  const std::vector<ClipItem> later = {{{kPlainTextType, "copied later"}}};
  using W = ClipboardExchange::Write;
  struct Case {
    const char* what;
    std::function<void(ClipboardExchange&)> before;  // from a save of the person's clipboard on
    std::vector<ClipItem> expected;                  // what the next exchange puts back
  };
  const std::vector<Case> cases = {
      {"the put-back failed: the next read sees our text",
       [&](ClipboardExchange& x) {
         x.on_write();
         x.on_write();
         x.restored(false);
         x.saved(ours);
       },
       person},
      {"the put-back never came",
       [&](ClipboardExchange& x) {
         x.on_write();
         x.saved(ours);
       },
       person},
      {"put back: the next read is the person's new clipboard",
       [&](ClipboardExchange& x) {
         x.on_write();
         x.on_write();
         x.restored(true);
         x.saved(later);
       },
       later},
      {"never offered (halted before the paste): the clipboard was never ours",
       [&](ClipboardExchange& x) { x.saved(later); }, later},
  };
  for (const Case& c : cases) {
    ClipboardExchange x;
    x.saved(person);
    c.before(x);
    EXPECT_EQ(x.on_write(), W::Offer) << c.what;
    EXPECT_EQ(x.on_write(), W::RestoreSaved) << c.what;
    ASSERT_EQ(x.saved_items().size(), 1u) << c.what;
    EXPECT_EQ(x.saved_items()[0][0].bytes, c.expected[0][0].bytes) << c.what;
  }
}

TEST(MacClipboard, TheSaveIsBoundedAndNeverReadsWhatAPasswordManagerConcealed) {
  struct Case {
    const char* what;
    std::vector<std::string> types;
    ItemSave expected;
  };
  const std::vector<Case> cases = {
      {"text and rich text", {"public.rtf", kPlainTextType}, {true, {"public.rtf", kPlainTextType}}},
      {"a password", {kPlainTextType, kConcealedType}, {false, {}}},
      {"a one-time code", {kTransientType, kPlainTextType}, {false, {}}},
      {"aliases the system made up",
       {kPlainTextType, "dyn.ah62d4rv4gu8y6y4grf0gn5xbrzw1gydcr7u1e3cytf2gn"},
       {true, {kPlainTextType}}},
      {"a file promise",
       {"com.apple.NSFilePromiseItemMetaData", "com.apple.pasteboard.promised-file-url", "public.png"},
       {true, {"public.png"}}},
  };
  for (const Case& c : cases) {
    const ItemSave got = plan_item_save(c.types);
    EXPECT_EQ(got.keep, c.expected.keep) << c.what;
    EXPECT_EQ(got.types, c.expected.types) << c.what;
  }

  // Time and size: once either is spent, nothing more is asked for.
  SaveBudget slow(10.0);
  EXPECT_TRUE(slow.ask(10.0));
  EXPECT_TRUE(slow.ask(10.0 + SaveBudget::kSeconds));
  EXPECT_FALSE(slow.ask(10.01 + SaveBudget::kSeconds));
  EXPECT_FALSE(slow.ask(10.0));  // spent for good
  EXPECT_FALSE(slow.whole());
  SaveBudget large(0);
  large.got(SaveBudget::kBytes);
  EXPECT_TRUE(large.ask(0));
  large.got(1);
  EXPECT_FALSE(large.ask(0));

  // A save that is not whole is never offered over: the clipboard stays.
  using W = ClipboardExchange::Write;
  ClipboardExchange x;
  x.saved({{{kPlainTextType, "part"}}}, false);
  EXPECT_EQ(x.on_write(), W::Decline);
  EXPECT_FALSE(x.offered());
  x.saved({{{kPlainTextType, "whole"}}});
  EXPECT_EQ(x.on_write(), W::Offer);
  EXPECT_EQ(x.on_write(), W::RestoreSaved);
  EXPECT_EQ(x.saved_items()[0][0].bytes, "whole");
}

namespace {

using mirevo::RowRange;
using Rows = std::vector<RowRange>;

Rows rows_of(std::initializer_list<std::pair<int, int>> spans) {
  Rows out;
  for (auto [b, e] : spans) out.push_back({b, e});
  return out;
}

bool same_rows(const std::optional<Rows>& a, const std::optional<Rows>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                    [](RowRange x, RowRange y) { return x.begin == y.begin && x.end == y.end; });
}

std::string show(const std::optional<Rows>& rows) {
  if (!rows) return "unknown";
  std::string s;
  for (RowRange r : *rows) s += "[" + std::to_string(r.begin) + "," + std::to_string(r.end) + ")";
  return s.empty() ? "none" : s;
}

}  // namespace

TEST(MacStream, DirtyRectanglesBecomeRowsRoundedOutwardInBothReadings) {
  struct Case {
    std::vector<DirtyRect> rects;
    double scale;
    int height;
    std::optional<Rows> want;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{{0, 10, 5, 5}}, 1, 100, rows_of({{10, 15}})},
      // At 2 pixels a point the rectangle is read as pixels and as points.
      {{{0, 10, 5, 5}}, 2, 100, rows_of({{10, 15}, {20, 30}})},
      {{{3, 10.25, 1, 0.5}}, 2, 100, rows_of({{10, 11}, {20, 22}})},
      // Clipped to the frame, partly or wholly outside.
      {{{0, 40, 10, 20}}, 2, 100, rows_of({{40, 60}, {80, 100}})},
      {{{0, -5, 5, 10}}, 1, 100, rows_of({{0, 5}})},
      {{{0, 200, 5, 5}}, 1, 100, Rows{}},
      // A negative height reaches upward; an empty rectangle covers nothing.
      {{{0, 30, 5, -10}}, 1, 100, rows_of({{20, 30}})},
      {{{0, 10, 0, 5}, {0, 50, 5, 0}}, 1, 100, Rows{}},
      // Overlapping and touching rectangles make one range; the order given
      // does not matter.
      {{{0, 60, 5, 10}, {0, 0, 5, 10}, {9, 10, 5, 10}, {0, 5, 1, 1}}, 1, 100, rows_of({{0, 20}, {60, 70}})},
      {{}, 2, 100, Rows{}},
      // What is no number tells nothing.
      {{{0, nan, 5, 5}}, 1, 100, std::nullopt},
      {{{0, 10, 5, 5}}, 0, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = dirty_rows(c.rects, c.scale, c.height);
    EXPECT_TRUE(same_rows(got, c.want)) << show(got) << " want " << show(c.want);
  }
  EXPECT_TRUE(same_rows(merge_rows(rows_of({{50, 60}, {0, 10}}), rows_of({{5, 20}, {60, 61}, {70, 70}})),
                        rows_of({{0, 20}, {50, 61}})));
}

TEST(MacStream, EachConsumerIsToldTheRowsSinceItsLastFrameAndUnknownAfterAnyGap) {
  using News = StreamLedger::News;
  constexpr long kComplete = 0, kIdle = 1, kBlank = 2, kSuspended = 3, kStarted = 4, kStopped = 5;
  StreamLedger l;
  const int a = l.join();
  EXPECT_FALSE(l.current());
  EXPECT_EQ(l.on_frame(kStarted, true, 100, 50, std::nullopt), News::NewImage);
  EXPECT_TRUE(l.current());
  EXPECT_FALSE(l.take(a).has_value());  // a consumer's first frame
  const int b = l.join();

  // Rows add up until each consumer takes them; idle frames add nothing.
  EXPECT_EQ(l.on_frame(kComplete, true, 100, 50, rows_of({{10, 20}})), News::NewImage);
  EXPECT_EQ(l.on_frame(kIdle, false, 0, 0, std::nullopt), News::Same);
  EXPECT_EQ(l.on_frame(kComplete, true, 100, 50, rows_of({{15, 25}, {40, 41}})), News::NewImage);
  EXPECT_TRUE(same_rows(l.take(a), rows_of({{10, 25}, {40, 41}})));
  EXPECT_TRUE(same_rows(l.take(a), Rows{}));
  EXPECT_FALSE(l.take(b).has_value());  // joined after the stream's first image
  EXPECT_EQ(l.on_frame(kComplete, true, 100, 50, rows_of({{0, 1}})), News::NewImage);
  EXPECT_TRUE(same_rows(l.take(b), rows_of({{0, 1}})));
  // A frame that told no rectangles makes the rows unknown until taken.
  EXPECT_EQ(l.on_frame(kComplete, true, 100, 50, std::nullopt), News::NewImage);
  EXPECT_EQ(l.on_frame(kComplete, true, 100, 50, rows_of({{3, 4}})), News::NewImage);
  EXPECT_FALSE(l.take(a).has_value());
  EXPECT_TRUE(same_rows(l.take(a), Rows{}));

  // After anything that breaks the chain of images, the next image's rows
  // are unknown: the display gone blank or suspended, a frame without an
  // image to read or without a status, a new size, the stream stopped or
  // started anew.
  struct Gap {
    const char* what;
    std::function<News()> frame;
    News news;
    int height;  // of the images after it
  };
  const Gap gaps[] = {
      {"blank", [&] { return l.on_frame(kBlank, false, 0, 0, std::nullopt); }, News::NoImage, 50},
      {"suspended", [&] { return l.on_frame(kSuspended, false, 0, 0, std::nullopt); }, News::NoImage, 50},
      {"unreadable image", [&] { return l.on_frame(kComplete, false, 100, 50, rows_of({{1, 2}})); }, News::NoImage, 50},
      {"no status", [&] { return l.on_frame(std::nullopt, true, 100, 50, rows_of({{1, 2}})); }, News::NewImage, 50},
      {"unknown status", [&] { return l.on_frame(9, true, 100, 50, rows_of({{1, 2}})); }, News::NewImage, 50},
      {"new size", [&] { return l.on_frame(kComplete, true, 100, 60, rows_of({{1, 2}})); }, News::NewImage, 60},
      {"stopped", [&] { return l.on_frame(kStopped, false, 0, 0, std::nullopt); }, News::Ended, 60},
      {"restarted", [&] { l.restart(); return News::NoImage; }, News::NoImage, 60},
  };
  for (const Gap& g : gaps) {
    (void)l.take(a);
    EXPECT_EQ(g.frame(), g.news) << g.what;
    if (g.news != News::NewImage) {
      EXPECT_FALSE(l.current()) << g.what;
    }
    EXPECT_EQ(l.on_frame(kComplete, true, 100, g.height, rows_of({{5, 6}})), News::NewImage) << g.what;
    EXPECT_TRUE(l.current()) << g.what;
    EXPECT_FALSE(l.take(a).has_value()) << g.what;
    // And the chain holds again from there.
    EXPECT_EQ(l.on_frame(kComplete, true, 100, g.height, rows_of({{7, 8}})), News::NewImage) << g.what;
    EXPECT_TRUE(same_rows(l.take(a), rows_of({{7, 8}}))) << g.what;
  }
  l.leave(b);
  EXPECT_FALSE(l.take(b).has_value());
}

TEST(MacStream, TheStreamIsRetriedAfterAPauseAndStoppedWhenNobodyAsks) {
  StreamRun run;
  EXPECT_TRUE(run.should_start(0));
  run.started(0);
  EXPECT_TRUE(run.running());
  EXPECT_FALSE(run.should_start(1));
  run.asked(30);
  EXPECT_FALSE(run.idle(30 + StreamRun::kIdleStop - 1));
  EXPECT_TRUE(run.idle(30 + StreamRun::kIdleStop));
  run.stopped();
  EXPECT_FALSE(run.idle(1000));
  EXPECT_TRUE(run.should_start(1000));  // the next consumer's frame starts it at once
  run.failed(2000);
  EXPECT_FALSE(run.running());
  EXPECT_FALSE(run.idle(5000));
  EXPECT_FALSE(run.should_start(2000 + StreamRun::kRetryAfter - 1));
  EXPECT_TRUE(run.should_start(2000 + StreamRun::kRetryAfter));
}

TEST(MacStream, AConsumersCopyFollowsTheToldRowsAndIsComparedWhereTheyAreUnknown) {
  EXPECT_TRUE(StreamCopy::readable(0x42475241, false, 16, 4, 6));
  EXPECT_FALSE(StreamCopy::readable(0x42475241, true, 16, 4, 6));   // planar
  EXPECT_FALSE(StreamCopy::readable(0x34323076, false, 16, 4, 6));  // '420v'
  EXPECT_FALSE(StreamCopy::readable(0x42475241, false, 12, 4, 6));  // rows cut short
  EXPECT_FALSE(StreamCopy::readable(0x42475241, false, 16, 4, 0));

  // Images 4 pixels wide and 6 tall, rows 20 bytes apart (the stream's
  // buffers may pad their rows); each row's pixels all of one value.
  constexpr int kW = 4, kH = 6;
  constexpr std::size_t kRowBytes = 20;
  const auto image_of = [](std::vector<std::uint8_t> values) {
    std::vector<std::uint8_t> bytes(kRowBytes * values.size(), 0xEE);
    for (std::size_t y = 0; y < values.size(); ++y) std::fill_n(bytes.begin() + y * kRowBytes, 4 * kW, values[y]);
    return bytes;
  };
  const auto view = [](const std::vector<std::uint8_t>& bytes) {
    return StreamCopy::Image{bytes.data(), kRowBytes, kW, static_cast<int>(bytes.size() / kRowBytes)};
  };
  const auto holds = [&](const platform::FrameSource::Frame& f, const std::vector<std::uint8_t>& bytes) {
    for (int y = 0; y < kH; ++y)
      if (std::memcmp(f.capture->data() + y * f.capture->stride, bytes.data() + y * kRowBytes, 4 * kW) != 0) return false;
    return true;
  };

  StreamCopy copy;
  const auto first = image_of({1, 1, 1, 1, 1, 1});
  auto f = copy.from_stream(view(first), std::nullopt, 0);
  EXPECT_FALSE(f.changed.has_value());
  EXPECT_TRUE(holds(f, first));

  // Told rows are taken over and told on (clipped to the image).
  const auto second = image_of({1, 1, 2, 1, 2, 2});
  f = copy.from_stream(view(second), rows_of({{2, 3}, {4, 100}}), 0.1);
  EXPECT_TRUE(same_rows(f.changed, rows_of({{2, 3}, {4, 6}}))) << show(f.changed);
  EXPECT_TRUE(holds(f, second));
  f = copy.from_stream(view(second), Rows{}, 0.2);
  EXPECT_TRUE(same_rows(f.changed, Rows{}));

  // Unknown rows: the image is compared with the copy.
  const auto third = image_of({3, 1, 2, 1, 2, 2});
  f = copy.from_stream(view(third), std::nullopt, 0.3);
  EXPECT_TRUE(same_rows(f.changed, rows_of({{0, 1}}))) << show(f.changed);
  EXPECT_TRUE(holds(f, third));

  // A full capture in between (the stream had no image that stood): the
  // stream's next rows are not trusted against it, the image is compared.
  const auto captured = image_of({3, 4, 2, 1, 2, 2});
  f = copy.from_capture(platform::macos::capture_from_rows(captured.data(), kRowBytes, kW, kH), 0.4);
  EXPECT_TRUE(same_rows(f.changed, rows_of({{1, 2}}))) << show(f.changed);
  const auto fourth = image_of({3, 4, 2, 5, 2, 2});
  f = copy.from_stream(view(fourth), rows_of({{5, 6}}), 0.5);
  EXPECT_TRUE(same_rows(f.changed, rows_of({{3, 4}}))) << show(f.changed);
  EXPECT_TRUE(holds(f, fourth));

  // forget(): whole, rows unknown, whatever the stream tells.
  copy.forget();
  f = copy.from_stream(view(fourth), Rows{}, 0.6);
  EXPECT_FALSE(f.changed.has_value());
  EXPECT_TRUE(holds(f, fourth));
  // A new size: unknown too.
  f = copy.from_stream(view(image_of({3, 4, 2})), Rows{}, 0.7);
  EXPECT_FALSE(f.changed.has_value());
  EXPECT_EQ(f.capture->height, 3);

  // The told rows are trusted for a few seconds of use, then the whole
  // image is compared once: a change the stream never told of shows.
  StreamCopy trusting;
  const auto before = image_of({1, 1, 1, 1, 1, 1}), untold = image_of({1, 7, 1, 1, 1, 1});
  trusting.from_stream(view(before), std::nullopt, 10);
  f = trusting.from_stream(view(untold), Rows{}, 10 + StreamCopy::kCompareEvery - 0.1);
  EXPECT_TRUE(same_rows(f.changed, Rows{}));  // as told, though row 1 changed
  f = trusting.from_stream(view(untold), Rows{}, 10 + StreamCopy::kCompareEvery);
  EXPECT_TRUE(same_rows(f.changed, rows_of({{1, 2}}))) << show(f.changed);
  EXPECT_TRUE(holds(f, untold));
  // And trusted again from there.
  f = trusting.from_stream(view(before), Rows{}, 10 + StreamCopy::kCompareEvery + 1);
  EXPECT_TRUE(same_rows(f.changed, Rows{}));
}

TEST(MacStream, ThePersonsStopOfTheSharingHoldsUntilTheyLetControlGoOn) {
  SharingConsent consent;
  EXPECT_TRUE(consent.may_capture(false));
  EXPECT_TRUE(consent.may_capture(true));  // paused for other reasons: screenshots still go
  // Other ends of the stream are the system's: retried as before.
  EXPECT_FALSE(consent.ended(true, kUserDeclined));
  EXPECT_FALSE(consent.ended(false, kUserStopped));
  EXPECT_TRUE(consent.may_capture(true));
  // The person stopped it: no capture while control stays paused...
  EXPECT_TRUE(consent.ended(true, kUserStopped));
  EXPECT_FALSE(consent.may_capture(true));
  EXPECT_FALSE(consent.may_capture(true));
  // ...until the person lets it go on.
  EXPECT_TRUE(consent.may_capture(false));
  EXPECT_TRUE(consent.may_capture(true));
  EXPECT_NE(sharing_stopped_message().find("[재개]"), std::string::npos);
}
