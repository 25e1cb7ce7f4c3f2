// GNOME through mutter's D-Bus interfaces: a remote-desktop session with the
// screen-cast session linked to it (gnome_session.cpp), input through it
// (gnome_input.cpp), frames and the pointer's position over PipeWire
// (gnome_stream.cpp), and the session's own clipboard (gnome_clipboard.cpp).
//
// Characters outside mutter's keyboard layout go through GTK's own Unicode
// entry where the focus is in a GTK application (GTK entries, and terminals
// built on VTE, which read Ctrl+V as a control character). Elsewhere (Qt,
// browsers) such text is pasted through the session's clipboard: with
// Ctrl+V into a field that says it takes text, Ctrl+Shift+V into an object
// that says it is a terminal (Konsole), and not at all anywhere else. The
// accessibility bus says which toolkit has the focus (gnome_focus.cpp) and
// what the focused object is (gnome_route.h).
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atspi/atspi.h"
#include "platform/gnome/gnome.h"
#include "platform/gnome/gnome_clipboard.h"
#include "platform/gnome/gnome_focus.h"
#include "platform/gnome/gnome_input.h"
#include "platform/gnome/gnome_route.h"
#include "platform/gnome/gnome_session.h"
#include "platform/gnome/gnome_stream.h"

namespace mirevo::platform::gnome {
namespace {

constexpr double kFrameTimeout = 5;

// Frames for one consumer: mutter sends a frame only when the screen
// changed, so while no new one has come nothing changed and nothing is
// copied; a new one updates the kept copy where it differs, over the rows
// its damage names (every row when it names none).
class StreamFrames final : public FrameSource {
 public:
  explicit StreamFrames(std::function<Stream&()> stream) : stream_(std::move(stream)) {}
  Frame next() override {
    Stream& s = stream_();
    if (forgotten_) {
      last_ = Capture{};
      forgotten_ = false;
    }
    if (!last_.pixels.empty() && s.frames() == seen_) return {&last_, std::vector<RowRange>{}};
    auto rows = s.refresh(last_, seen_, kFrameTimeout);
    return {&last_, std::move(rows)};
  }
  void forget() override { forgotten_ = true; }

 private:
  std::function<Stream&()> stream_;
  Capture last_;
  unsigned long seen_ = 0;
  bool forgotten_ = false;
};

class GnomeBackend final : public Backend {
 public:
  ~GnomeBackend() override { stop(); }

  bool connect(std::string& why) {
    if (!session_.start(why)) return false;
    try {
      stream_ = std::make_unique<Stream>(session_.node());
      focus_ = std::make_unique<FocusProbe>(session_.bus());
      focus_->start();
      clipboard_.enable();
      input_.wake();
      stream_->latest(kFrameTimeout);
      if (const auto c = stream_->cursor()) input_.start_at({c->x, c->y});
    } catch (const Error& err) {
      why = err.what();
      return false;
    }
    return true;
  }

  std::string name() const override { return "gnome"; }

  Capture capture() override {
    session_.check_open();
    return stream_->latest(kFrameTimeout);
  }

  std::unique_ptr<FrameSource> frame_source() override {
    return std::make_unique<StreamFrames>([this]() -> Stream& {
      session_.check_open();
      return *stream_;
    });
  }

  DisplayInfo display() override {
    session_.check_open();
    const Monitor m = session_.monitor();
    // The session's coordinates are the frames' pixels: logical and
    // physical coincide whatever scale the monitor has.
    PhysicalSize px = stream_->size().value_or(m.mode);
    return {px, {px.w, px.h}, 1.0};
  }

  LogicalPoint pointer_position() override {
    std::optional<LogicalPoint> reported;
    unsigned long report = 0;
    if (stream_)
      if (const auto c = stream_->cursor()) reported = LogicalPoint{c->x, c->y}, report = c->reports;
    return input_.pointer_position(reported, report);
  }

  void move_pointer(LogicalPos to) override {
    session_.check_open();
    input_.move_pointer(to, stream_->size().value_or(PhysicalSize{1, 1}));
  }
  void button(Button b, bool down) override { input_.button(b, down); }
  void click(Button b, int) override { input_.click(b); }
  void wheel(int notches) override { input_.wheel(notches); }
  void key(Key key, bool down) override { input_.key(key, down); }
  bool can_type(char32_t ch) override { return input_.can_type(ch); }
  void type_character(char32_t ch) override { input_.type_character(ch); }
  void release_all() override { input_.release_all(); }

  Elements elements(LogicalSize screen, std::size_t limit) override {
    return atspi::focused_elements(screen, pointer_position(), limit, true, session_.monitor().scale);
  }

  // Asked before each text beyond ASCII: where the focus is decides the
  // route (gnome_route.h). Where it is refused, nothing outside the layout
  // is typed and the error says why.
  TextEntry text_entry() override {
    std::string toolkit;
    {
      std::lock_guard probe(probe_lock_);
      if (focus_) toolkit = focus_->focused_toolkit();
    }
    std::optional<FocusedObject> object;
    if (!toolkit.empty() && g_ascii_strcasecmp(toolkit.c_str(), "gtk") != 0) {
      try {
        if (const auto f = atspi::focus()) object = FocusedObject{f->role, f->editable};
      } catch (const Error&) {
        // the bus stopped answering: the route is refused below
      }
    }
    const TextRoute route = text_route(toolkit, object);
    input_.use_unicode_entry(route == TextRoute::UnicodeEntry);
    {
      std::lock_guard lock(route_lock_);
      route_ = route;
      refused_role_ = object ? object->role : "";
    }
    const Key ctrl = Key::named(NamedKey::ControlL), shift = Key::named(NamedKey::ShiftL), v = Key::character(U'v');
    if (route == TextRoute::Paste) return {true, {}, {}, {ctrl, v}};
    if (route == TextRoute::TerminalPaste) return {true, {}, {}, {ctrl, shift, v}};
    return {false, {}, {}, {}};
  }

  std::string untypable_reason(char32_t ch) override {
    std::lock_guard lock(route_lock_);
    if (ch < 0x20 || ch == 0x7F) return Backend::untypable_reason(ch);
    if (route_ == TextRoute::FocusUnseen)
      return "는 키보드 배치에 없는 문자인데, 포커스된 앱이 접근성 버스에 보이지 않아 넣을 방법을 고를 수 "
             "없습니다(터미널은 붙여넣기 키 Ctrl+V를 제어 문자로 받습니다). Qt 앱은 접근성을 켜면 "
             "(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) 붙여 넣을 수 있습니다";
    if (route_ == TextRoute::NotText)
      return "는 키보드 배치에 없는 문자인데, 포커스된 곳(" +
             (refused_role_.empty() ? std::string("역할 모름") : "역할: " + refused_role_) +
             ")이 글 상자로도 터미널로도 보이지 않아 붙여 넣지 않습니다(터미널은 붙여넣기 키 Ctrl+V를 제어 "
             "문자로 받습니다)";
    return Backend::untypable_reason(ch);
  }

  std::optional<std::string> read_clipboard() override { return clipboard_.read(); }
  bool write_clipboard(const std::string& text) override { return clipboard_.write(text); }
  void await_paste_taken(double pressed, double limit) override { clipboard_.await_taken(pressed, limit); }

  // The process ends right after: the session is ended (mutter lets go of
  // what it pressed), but the stream and the bus are not torn down under a
  // thread that may still be taking a frame from them (the first
  // screenshot's preparation, the dashboard's live view).
  void shutdown() override {
    release_all();
    session_.end_and_flush();
  }

  std::vector<CheckItem> check() override {
    std::vector<CheckItem> out;
    try {
      const Monitor m = session_.monitor();
      char scale[16];
      std::snprintf(scale, sizeof scale, "%g", m.scale);
      out.push_back({true, true, "GNOME(mutter) 원격 데스크톱 세션 시작됨: 모니터 " + m.connector + " " +
                                     std::to_string(m.mode.w) + "x" + std::to_string(m.mode.h) + ", 배율 " + scale +
                                     " (좌표는 화면 픽셀)"});
      stream_->latest(kFrameTimeout);
      out.push_back({true, true, "화면 스트림(PipeWire): 화면을 캡처할 수 있음"});
    } catch (const Error& e) {
      out.push_back({false, true, std::string("GNOME 세션: ") + e.what()});
    }
    out.push_back({true, false,
                   "키보드 배치에 없는 문자(한글 등)는 GTK 앱에서는 Ctrl+Shift+U 유니코드 입력으로, "
                   "접근성 버스에 보이는 그 밖의 앱에서는 세션의 클립보드로 글 상자에 Ctrl+V, 터미널에 "
                   "Ctrl+Shift+V로 붙여 넣고, 그 밖의 곳이나 접근성 버스에 보이지 않는 앱(터미널일 수 있음)에는 "
                   "입력하지 않고 오류로 알립니다"});
    return out;
  }

 private:
  void stop() {
    session_.end();
    stream_.reset();
    {
      std::lock_guard probe(probe_lock_);
      focus_.reset();
    }
    session_.stop();
  }

  // The session first: it ends (and with it the signal thread that calls
  // into the clipboard) after the others are done.
  Session session_;
  Input input_{session_};
  Clipboard clipboard_{session_};
  std::unique_ptr<Stream> stream_;
  std::mutex probe_lock_;
  std::unique_ptr<FocusProbe> focus_;
  std::mutex route_lock_;
  TextRoute route_ = TextRoute::UnicodeEntry;  // the last look at the focus
  std::string refused_role_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(std::string& why) {
  auto b = std::make_unique<GnomeBackend>();
  if (!b->connect(why)) return nullptr;
  return b;
}

}  // namespace mirevo::platform::gnome
