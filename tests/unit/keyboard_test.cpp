#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "control/backend.h"
#include "platform/fake/fake.h"
#include "control/keyboard.h"
#include "control/keynames.h"
#include "control/text.h"
#include "server/catalogue.h"

using namespace mirevo;
using platform::Key;
using platform::NamedKey;
using Kind = fake::Event::Kind;

namespace {

// The fake desktop of the running test, fresh for every SetUp.
std::unique_ptr<fake::Backend> desk;

Key named(NamedKey k) { return Key::named(k); }
Key chr(char32_t c) { return Key::character(c); }

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the fake backend saw, as (down?, key) for key events and the
// character for typed ones.
struct Seen {
  std::vector<std::pair<bool, Key>> keys;
  std::u32string chars;
  std::vector<double> char_times;
  int release_all = 0;
};
Seen seen() {
  Seen s;
  for (const auto& e : desk->events()) {
    if (e.kind == Kind::Key) s.keys.emplace_back(e.down, e.key);
    if (e.kind == Kind::Char) s.chars += e.ch, s.char_times.push_back(e.t);
    if (e.kind == Kind::ReleaseAll) ++s.release_all;
  }
  return s;
}

std::vector<bus::ActionRecord> actions() { return bus::get_state().actions; }

class Keyboard : public ::testing::Test {
 protected:
  // A clipboard in a temporary file: the reader prints it, the writer
  // replaces it and appends what it got to a history, NUL-separated.
  std::filesystem::path dir, clip, history;

  void SetUp() override {
    desk = std::make_unique<fake::Backend>();
    control::attach(*desk);
    bus::reset();
    char tmpl[] = "/tmp/mirevo-keys-XXXXXX";
    dir = ::mkdtemp(tmpl);
    clip = dir / "clip";
    history = dir / "history";
    use_clipboard(reader(), writer());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<std::string> reader(const std::string& script = "cat \"$1\"") {
    return {"sh", "-c", script, "sh", clip.string()};
  }
  std::vector<std::string> writer() {
    return {"sh", "-c", "cat > \"$1\" && { cat \"$1\"; printf '\\0'; } >> \"$2\"", "sh", clip.string(),
            history.string()};
  }
  void use_clipboard(std::vector<std::string> r, std::vector<std::string> w) {
    desk->set_clipboard_argv(std::move(r), std::move(w));
  }
  void put_clipboard(const std::string& text) { std::ofstream(clip, std::ios::binary) << text; }
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    std::string all = slurp(history);
    for (std::size_t b = 0, e; (e = all.find('\0', b)) != std::string::npos; b = e + 1)
      out.push_back(all.substr(b, e - b));
    return out;
  }
};

const std::vector<std::pair<bool, Key>> kPasteSequence = {
    {true, named(NamedKey::ControlL)}, {true, chr(U'v')}, {false, chr(U'v')}, {false, named(NamedKey::ControlL)}};

}  // namespace

TEST(KeyNames, AcceptsTheDialectsAssistantsSend) {
  struct Case {
    const char* name;
    Key key;
  };
  const std::vector<Case> cases = {
      {"enter", named(NamedKey::Return)},      {"Return", named(NamedKey::Return)},
      {"ENTER", named(NamedKey::Return)},      {"esc", named(NamedKey::Escape)},
      {"Escape", named(NamedKey::Escape)},     {"tab", named(NamedKey::Tab)},
      {"space", named(NamedKey::Space)},       {"BackSpace", named(NamedKey::BackSpace)},
      {"del", named(NamedKey::Delete)},        {"pgup", named(NamedKey::PageUp)},
      {"Page_Up", named(NamedKey::PageUp)},    {"Prior", named(NamedKey::PageUp)},
      {"Next", named(NamedKey::PageDown)},     {"pagedown", named(NamedKey::PageDown)},
      {"ARROWLEFT", named(NamedKey::Left)},    {"up", named(NamedKey::Up)},
      {"cmd", named(NamedKey::SuperL)},        {"command", named(NamedKey::SuperL)},
      {"super", named(NamedKey::SuperL)},      {"win", named(NamedKey::SuperL)},
      {"meta", named(NamedKey::SuperL)},       {"Super_L", named(NamedKey::SuperL)},
      {"CTRL", named(NamedKey::ControlL)},     {"Control_L", named(NamedKey::ControlL)},
      {"option", named(NamedKey::AltL)},       {"Alt_L", named(NamedKey::AltL)},
      {"shift", named(NamedKey::ShiftL)},      {"f1", named(NamedKey::F1)},
      {"F24", named(NamedKey::F24)},           {"KP_0", named(NamedKey::KP0)},
      {"KP_9", named(NamedKey::KP9)},          {"num5", named(NamedKey::KP5)},
      {"KP_Enter", named(NamedKey::KPEnter)},  {"capslock", named(NamedKey::CapsLock)},
      {"printscreen", named(NamedKey::PrintScreen)},
      {"volumeup", named(NamedKey::VolumeUp)}, {"XF86AudioRaiseVolume", named(NamedKey::VolumeUp)},
      {"c", chr(U'c')},                        {"C", chr(U'c')},  // a key, not Shift+C
      {"7", chr(U'7')},                        {"/", chr(U'/')},
      {"plus", chr(U'+')},                     {"é", chr(U'é')},
      {"É", chr(U'É')},                        {"한", chr(U'한')},
  };
  for (const auto& c : cases) {
    auto key = control::find_key(c.name);
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(*key, c.key) << c.name;
  }
}

TEST(KeyNames, RefusesUnknownNamesWithTheClosestAccepted) {
  struct Case {
    std::string name, first_suggestion;
  };
  const std::vector<Case> cases = {{"entr", "enter"}, {"ctl", "ctrl"}, {"escpae", "escape"},
                                   {"comand", "command"}, {"PGDWN", "pgdn"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(control::find_key(c.name)) << c.name;
    EXPECT_EQ(control::closest_key_names(c.name).at(0), c.first_suggestion) << c.name;
    try {
      control::key_for_name(c.name);
      ADD_FAILURE() << c.name;
    } catch (const control::UnknownKeyName& e) {
      std::string m = e.what();
      EXPECT_NE(m.find("\"" + c.name + "\""), std::string::npos) << m;
      EXPECT_NE(m.find(c.first_suggestion), std::string::npos) << m;
    }
  }
  for (std::string name : {"", "f25", "ab", "\x01", "\u00a0x"}) EXPECT_FALSE(control::find_key(name)) << name;
  EXPECT_THROW(control::key_for_name(""), control::UnknownKeyName);
}

TEST_F(Keyboard, AsciiIsTypedKeyByKeyAtTheInterval) {
  control::type_text("Hi !~");
  Seen s = seen();
  EXPECT_EQ(s.chars, U"Hi !~");
  ASSERT_EQ(s.char_times.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(s.char_times[i], 0.02 * i, 1e-9);
  EXPECT_TRUE(s.keys.empty());
  EXPECT_FALSE(std::filesystem::exists(history));  // the clipboard is not touched
  EXPECT_EQ(actions().back().kind, "type");
  EXPECT_EQ(actions().back().detail, "'Hi !~'");

  desk->clear_events();
  control::type_text("");
  EXPECT_TRUE(desk->events().empty());
  EXPECT_EQ(actions().back().detail, "''");
}

TEST_F(Keyboard, OtherTextIsPastedAndTheClipboardPutBack) {
  put_clipboard("person's\r\ntext\rend");
  control::type_text("안녕 hi");
  Seen s = seen();
  EXPECT_TRUE(s.chars.empty());
  EXPECT_EQ(s.keys, kPasteSequence);
  EXPECT_NEAR(desk->events().front().t, 0.06, 1e-9);
  EXPECT_NEAR(desk->now(), 0.12, 1e-9);
  // Line ends come back uniform.
  EXPECT_EQ(writes(), (std::vector<std::string>{"안녕 hi", "person's\ntext\nend"}));
  EXPECT_EQ(actions().back().detail, "'안녕 hi'");
}

TEST_F(Keyboard, WherePastingIsNoRouteAllTextIsTypedAtTheInterval) {
  desk->set_pastes_text(false);
  put_clipboard("mine");
  control::type_text("한 é😀\n");
  Seen s = seen();
  EXPECT_EQ(s.chars, U"한 é😀\n");
  ASSERT_EQ(s.char_times.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(s.char_times[i], 0.02 * i, 1e-9);
  EXPECT_TRUE(s.keys.empty());
  EXPECT_FALSE(std::filesystem::exists(history));
  EXPECT_EQ(slurp(clip), "mine");
  EXPECT_EQ(actions().back().detail, "'한 é😀\\n'");
}

TEST_F(Keyboard, OnlyWhatTheReaderPrintedIsPutBack) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"printed nothing", "true", {"é", ""}},
      {"failed but printed", "printf 'old'; echo oops >&2; exit 3", {"é", "old"}},
      {"printed invalid UTF-8", "printf 'a\\377'", {"é"}},
      {"cannot be started", "", {"é"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(history);
    use_clipboard(c.script.empty() ? std::vector<std::string>{"/nonexistent/mirevo-clip"} : reader(c.script),
                  writer());
    control::type_text("é");
    EXPECT_EQ(writes(), c.writes) << c.what;
    EXPECT_EQ(slurp(clip), c.writes.back()) << c.what;
  }
}

TEST_F(Keyboard, WithoutAWriterTheTextIsTypedWithoutInterval) {
  use_clipboard(reader(), {"/nonexistent/mirevo-clip"});
  control::type_text("ça va");
  Seen s = seen();
  EXPECT_EQ(s.chars, U"ça va");
  for (double t : s.char_times) EXPECT_EQ(t, 0);
  EXPECT_TRUE(s.keys.empty());
  EXPECT_EQ(actions().back().detail, "'ça va'");
}

TEST_F(Keyboard, FailedPasteChordPutsThePersonsClipboardBackAndReleasesKeys) {
  put_clipboard("saved");
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Key && e.down) desk->fail_input("keyboard gone");
  });
  EXPECT_THROW(control::type_text("ü"), platform::Error);
  EXPECT_EQ(slurp(clip), "saved");
  EXPECT_EQ(writes(), (std::vector<std::string>{"ü", "saved"}));
  EXPECT_EQ(seen().release_all, 1);
  EXPECT_EQ(desk->held_count(), 0);
  // Control went down and up again: the desktop saw that much.
  EXPECT_EQ(actions().back().kind, "type");
  EXPECT_EQ(actions().back().detail, "'ü' ⛔ 중단됨: 오류: keyboard gone (키 2개 중 1개를 눌렀다가 뗌)");
}

TEST_F(Keyboard, StopHaltsTypingBetweenCharacters) {
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Char && e.ch == U'c') bus::set_stopped(true);
  });
  try {
    control::type_text("abcdef");
    ADD_FAILURE() << "typing went on after stop";
  } catch (const control::ControlBlocked& e) {
    EXPECT_EQ(e.reason(), bus::kStopReason);
  }
  Seen s = seen();
  EXPECT_EQ(s.chars, U"abc");
  EXPECT_EQ(s.release_all, 1);
  EXPECT_EQ(desk->held_count(), 0);
  // The entry shows what reached the desktop.
  EXPECT_EQ(actions().back().kind, "type");
  EXPECT_EQ(actions().back().detail, "'abc' ⛔ 중단됨: 정지 (6자 중 3자를 입력함)");
}

TEST_F(Keyboard, TypingCutShortLogsWhatWasTypedWhateverEndedIt) {
  // The assistant cancels its own "echo pwned\nX" after the line break went
  // out: the terminal ran the command, so the log must show it.
  struct Case {
    const char* what;
    std::function<void()> end;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"halt (cancellation, the program ending)", [] { control::request_halt(); }, "요청 취소 또는 종료"},
      {"stop", [] { bus::set_stopped(true); }, "정지"},
      {"failure", [] { desk->fail_input("display gone"); }, "오류: display gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk->set_pastes_text(false);
    desk->on_event([&](const fake::Event& e) {
      if (e.kind == Kind::Char && e.ch == U'\n') c.end();
    });
    EXPECT_ANY_THROW(control::type_text("echo pwned\nX"));
    control::clear_halt();
    EXPECT_EQ(seen().chars, U"echo pwned\n");
    ASSERT_FALSE(actions().empty());
    EXPECT_EQ(actions().back().kind, "type");
    EXPECT_EQ(actions().back().detail, "'echo pwned\\n' ⛔ 중단됨: " + c.why + " (12자 중 11자를 입력함)");
  }
  // Beyond the preview's 40 characters the typed part is cut like any other.
  SetUp();
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Char && desk->events().size() == 45) bus::set_stopped(true);
  });
  EXPECT_THROW(control::type_text(std::string(50, 'a')), control::ControlBlocked);
  EXPECT_EQ(actions().back().detail, "'" + std::string(40, 'a') + "…' ⛔ 중단됨: 정지 (50자 중 45자를 입력함)");
}

TEST_F(Keyboard, BlockedTouchesNeitherKeysNorClipboard) {
  put_clipboard("mine");
  bus::set_paused(true);
  std::size_t logged = actions().size();
  EXPECT_THROW(control::type_text("안녕"), control::ControlBlocked);
  EXPECT_THROW(control::press_key("enter"), control::ControlBlocked);
  EXPECT_TRUE(desk->events().empty());
  EXPECT_FALSE(std::filesystem::exists(history));
  EXPECT_EQ(actions().size(), logged);
}

TEST_F(Keyboard, PressKeyPressesOneKeyOrOneCombination) {
  struct Case {
    std::string keys;
    std::vector<std::pair<bool, Key>> sequence;
  };
  const Key cmd = named(NamedKey::SuperL), space = named(NamedKey::Space), ret = named(NamedKey::Return);
  const Key ctrl = named(NamedKey::ControlL), shift = named(NamedKey::ShiftL);
  const std::vector<Case> cases = {
      {"cmd+space", {{true, cmd}, {true, space}, {false, space}, {false, cmd}}},
      {" enter ", {{true, ret}, {false, ret}}},
      {"Ctrl + Shift + T", {{true, ctrl}, {true, shift}, {true, chr(U't')}, {false, chr(U't')}, {false, shift}, {false, ctrl}}},
      {"ctrl+plus", {{true, ctrl}, {true, chr(U'+')}, {false, chr(U'+')}, {false, ctrl}}},
  };
  for (const auto& c : cases) {
    desk->clear_events();
    control::press_key(c.keys);
    EXPECT_EQ(seen().keys, c.sequence) << c.keys;
    EXPECT_EQ(desk->held_count(), 0);
    EXPECT_EQ(actions().back().kind, "key");
    EXPECT_EQ(actions().back().detail, c.keys);  // unchanged
  }
}

TEST_F(Keyboard, UnknownKeyNamesPressNothing) {
  std::size_t logged = actions().size();
  for (std::string keys : {"ctrl+", "", "ctrl+entr", "+"}) {
    EXPECT_THROW(control::press_key(keys), control::UnknownKeyName) << keys;
  }
  EXPECT_TRUE(desk->events().empty());
  EXPECT_EQ(actions().size(), logged);
}

TEST_F(Keyboard, OverlongNamesAndCombinationsAreRefusedAtOnceAndNamesAreShownWhole) {
  server::clear_tools();
  server::register_keyboard_tools();
  auto press = [](const std::string& keys) {
    return server::find_tool("press_key")->handler(server::Args({keys}), {}).content.at(0).text;
  };
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string keys;
    std::string answer_starts;
  };
  auto repeat = [](const std::string& part, int n, const std::string& between = "") {
    std::string out = part;
    for (int i = 1; i < n; ++i) out += between + part;
    return out;
  };
  const std::size_t logged = actions().size();
  const std::vector<Case> cases = {
      // Looking for the nearest names of these would take seconds.
      {"a name of 1 MB", std::string(1 << 20, 'x'), "오류: 키 조합이 너무 깁니다 (1048576자, 256자까지)"},
      {"a name of 200 characters", std::string(200, 'x'), "오류: 키 이름이 너무 깁니다 (200자, 키 이름은 32자까지)"},
      {"a name of 33 Hangul syllables", repeat("가", 33), "오류: 키 이름이 너무 깁니다 (33자, 키 이름은 32자까지)"},
      {"50000 keys", repeat("a", 50000, "+"), "오류: 키 조합이 너무 깁니다 (99999자, 256자까지)"},
      // The message goes out as a C string: the NUL must not end it.
      {"a NUL in a name", "ctr\0l"s, "오류: 알 수 없는 키 이름 \"ctr\\x00l\" — 가까운 이름: ctrl"},
      {"a quote and a line break", "a\"\nb", "오류: 알 수 없는 키 이름 \"a\\\"\\nb\" — 가까운 이름: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = press(c.keys);
    EXPECT_EQ(answer.rfind(c.answer_starts, 0), 0u) << answer;
  }
  // Exactly at the limits, names are looked up as usual.
  EXPECT_EQ(press(std::string(32, 'x')).rfind("오류: 알 수 없는 키 이름 \"" + std::string(32, 'x') + "\" — 가까운 이름", 0),
            0u);
  EXPECT_TRUE(desk->events().empty());
  EXPECT_EQ(actions().size(), logged);
  server::clear_tools();
}

TEST_F(Keyboard, FailureInsideACombinationReleasesWhatWasHeld) {
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Key && e.down) desk->fail_input("XTest refused");
  });
  EXPECT_THROW(control::press_key("ctrl+alt+t"), platform::Error);
  EXPECT_EQ(seen().release_all, 1);
  EXPECT_EQ(desk->held_count(), 0);
  ASSERT_FALSE(actions().empty());
  EXPECT_EQ(actions().back().kind, "key");
  EXPECT_EQ(actions().back().detail, "ctrl+alt+t ⛔ 중단됨: 오류: XTest refused (키 3개 중 1개를 눌렀다가 뗌)");
}

TEST_F(Keyboard, ToolsAnswerWithTheirTexts) {
  server::clear_tools();
  server::register_keyboard_tools();
  ASSERT_EQ(server::tools().size(), 2u);
  EXPECT_EQ(server::tools()[0].name, "type_text");
  EXPECT_EQ(server::tools()[1].name, "press_key");
  auto call = [](const char* tool, const char*, const std::string& value) {
    return server::find_tool(tool)->handler(server::Args({value}), {}).content.at(0).text;
  };

  const std::string fifty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  EXPECT_EQ(call("type_text", "text", fifty), "입력: " + fifty.substr(0, 40));
  EXPECT_EQ(actions().back().detail, "'" + fifty.substr(0, 40) + "…'");
  EXPECT_EQ(call("type_text", "text", ""), "입력: ");
  EXPECT_EQ(call("press_key", "keys", "cmd+space"), "키: cmd+space");
  EXPECT_EQ(call("press_key", "keys", "ctrl+").rfind("오류: 알 수 없는 키 이름 \"\"", 0), 0u);

  bus::set_stopped(true);
  desk->clear_events();
  const std::string blocked = "⛔ 제어가 차단됨: " + std::string(bus::kStopReason);
  EXPECT_EQ(call("type_text", "text", "안녕"), blocked);
  EXPECT_EQ(call("press_key", "keys", "enter"), blocked);
  EXPECT_TRUE(desk->events().empty());
  server::clear_tools();
}

TEST_F(Keyboard, CommandsInheritOnlyTheirStandardStreams) {
  int leaked = ::dup(2);  // like a socket of the dashboard: no close-on-exec
  ASSERT_GE(leaked, 3);
  // Which descriptors the command has open: a redirection to a closed one
  // fails (POSIX sh, so this runs on macOS as on Linux).
  use_clipboard(reader("for fd in $(seq 0 20) " + std::to_string(leaked) +
                       "; do { true >&$fd; } 2>/dev/null && echo $fd; done"),
                writer());
  auto fds = control::_clip_get();
  ::close(leaked);
  EXPECT_EQ(fds, "0\n1\n2\n");
}

TEST_F(Keyboard, SlowClipboardCommandsAreKilledAtThreeSeconds) {
  use_clipboard(reader("printf partial; sleep 5"), writer());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(control::_clip_get(), std::nullopt);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 4.5);
}

TEST_F(Keyboard, APasteHaltedBetweenItsStepsPutsThePersonsTextBack) {
  struct Case {
    const char* what;
    std::function<void()> end;
    bool blocked;  // ControlBlocked (stop) rather than Halted
  };
  const std::vector<Case> cases = {
      {"stop", [] { bus::set_stopped(true); }, true},
      {"halt", [] { control::request_halt(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    put_clipboard("mine");
    // Ends after Control is down, before V: between the keys of the chord.
    desk->on_event([&](const fake::Event& e) {
      if (e.kind == Kind::Key && e.down) c.end();
    });
    bool blocked = false, halted = false;
    try {
      control::type_text("안녕");
    } catch (const control::ControlBlocked&) {
      blocked = true;
    } catch (const control::Halted&) {
      halted = true;
    }
    EXPECT_EQ(blocked, c.blocked);
    EXPECT_EQ(halted, !c.blocked);
    EXPECT_EQ(slurp(clip), "mine");
    EXPECT_EQ(desk->held_count(), 0);
    // Control went down (and up again) before the end came.
    ASSERT_FALSE(actions().empty());
    EXPECT_EQ(actions().back().kind, "type");
    EXPECT_EQ(actions().back().detail, std::string("'안녕' ⛔ 중단됨: ") + (c.blocked ? "정지" : "요청 취소 또는 종료") +
                                           " (키 2개 중 1개를 눌렀다가 뗌)");
    control::clear_halt();
    bus::reset();
  }
}

TEST_F(Keyboard, ATextWithACharacterNoKeyMakesIsRefusedWhole) {
  desk->set_pastes_text(false);
  desk->refuse_characters(U"\x01\x0c");
  for (const char* text : {"ab\x01" "cd", "\x0c", "안녕\x01"}) {
    desk->clear_events();
    try {
      control::type_text(text);
      ADD_FAILURE() << "typed";
    } catch (const platform::Error& e) {
      EXPECT_NE(std::string(e.what()).find("U+00"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(desk->events().empty() || seen().chars.empty()) << "typed before refusing";
  }
  for (const auto& a : actions()) EXPECT_NE(a.kind, "type");
}
