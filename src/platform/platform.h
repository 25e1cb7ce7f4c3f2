// The one seam between the program and the desktop. Every call into the
// platform (capture, screen size, pointer, buttons, wheel, keys, how text gets
// in, time) goes through a Backend: X11 (x11/), GNOME's remote-desktop
// session (gnome/), wlroots compositors (wlroots/; wayland/ holds what the two
// Wayland backends share), macOS (macos/), or the scripted fake of the unit
// tests (fake/), which tests hand to the code they test. make_backend() (one
// per OS, make_backend_*.cpp) picks the one for this desktop at start.
//
// Coordinate spaces are the types of platform/coords.h: a capture is in
// physical pixels of the primary monitor (the monitor whose top-left corner
// is the origin of the pointer's coordinate space); pointer positions and the
// screen size are in logical points.
//
// Threads. One model for every backend:
//   - main thread: the program's main() calls run_main(serve) and nothing
//     else of the backend before. The backend owns that thread: X11 calls
//     serve in place; macOS runs the system's dispatch loop there and serve
//     on a thread of its own.
//   - control thread: every acting call (move_pointer, button, click, wheel,
//     key, can_type, prepare_character, type_character, release_all) comes
//     from the one control executor thread, one action at a time. A backend
//     whose system wants such calls elsewhere (macOS: keyboard and input
//     source calls on the main queue) hops there itself.
//   - any thread: capture, display, pointer_position, text_entry and the
//     clock. A backend keeps no object shared between threads for them (a
//     connection per thread, or its own lock).
//   - shutdown() runs once, on the main or serving thread, after the control
//     thread has finished its last action.
//
// Failures: every call throws platform::Error with a Korean message fit to
// show the assistant and a kind that says what the caller can do about it.
// Nothing is cached across a failure; the next call tries again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coords.h"
#include "platform/keys.h"

namespace mirevo::platform {

namespace guardian {
class Desk;
}

enum class ErrorKind {
  // The system refuses until the person grants a permission; the message says
  // which, for which application, and what to do afterwards.
  Permission,
  // No display to work with right now (none running, gone away, or one the
  // backend cannot reach into); the next call tries again.
  DisplayUnavailable,
  Other,
};

// The longest wait for a display, compositor or session bus to answer a new
// connection: one that accepted and never answers must not hang the program.
inline constexpr double kConnectLimit = 3.0;  // seconds

struct Error : std::runtime_error {
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::Other)
      : std::runtime_error(message), kind(kind) {}
  ErrorKind kind;
};

struct Capture {
  int width = 0;   // physical pixels
  int height = 0;
  int stride = 0;  // bytes per row, >= 4 * width
  std::vector<std::uint8_t> pixels;  // B, G, R, X per pixel (libyuv "ARGB")
  // Set instead of `pixels` by a frame source whose frames stay where the
  // display put them (X11: the shared segment); valid as long as the frame.
  const std::uint8_t* borrowed = nullptr;

  const std::uint8_t* data() const { return borrowed ? borrowed : pixels.data(); }
  std::size_t bytes() const {
    return borrowed ? static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) : pixels.size();
  }
};

struct DisplayInfo {
  PhysicalSize physical;  // as the system reports the mode
  LogicalSize logical;
  double scale = 1;  // physical pixels per logical point
};

enum class Button { Left, Middle, Right };

// How text beyond ASCII gets in. Where the platform has one paste chord that
// every application honours (Command+V on macOS), such text is pasted through
// the clipboard, whose text is put back afterwards. Where it has not (on X11
// terminals read Ctrl+V as a control character, and Shift+Insert pastes
// PRIMARY in some programs and CLIPBOARD in others), it is typed like ASCII,
// character by character, and the clipboard is never touched.
struct TextEntry {
  bool pastes = false;
  std::vector<std::string> clipboard_read;   // argv: prints the clipboard's text
  std::vector<std::string> clipboard_write;  // argv: takes new text on its stdin
  std::vector<Key> paste_chord;
};

// One line of a self-check: what was found, and when it is missing what to
// do about it. `needed`: a tool cannot work without it.
struct CheckItem {
  bool ok = false;
  bool needed = true;
  std::string text;  // Korean, for the person at the terminal
};

// Captures of the primary monitor for one consumer (the assistant's
// screenshots, the dashboard's frames), each told with the rows that changed
// since that consumer's previous one, so work on the rest can be kept. A
// change that happened is never left out: when the display cannot say what
// changed, the frame is a full capture compared row by row with the
// previous one, and when even that cannot tell (the first frame, a size
// change) the rows are unknown and everything counts as changed. One thread
// at a time.
// Rows of `after` that differ from `before`, as ranges; nullopt when the
// sizes differ. A memcmp per row: milliseconds for a large screen.
std::optional<std::vector<RowRange>> changed_rows(const Capture& before, const Capture& after);

// Told of a frame's rows as they are copied in, so that work on the first
// can start while the rest are on their way. Called on the thread that asks
// for the frame, between the copies.
class FrameWatcher {
 public:
  virtual ~FrameWatcher() = default;
  // Before the copy: `frame` is what next returns, and its rows `changed`
  // are about to be replaced, from the top down.
  virtual void starting(const Capture& frame, const std::vector<RowRange>& changed) = 0;
  // Rows [0, rows) of the frame are final.
  virtual void arrived(int rows) = 0;
  // The copy failed after starting(): the frame's pixels are about to go
  // away, and must not be read once this returns.
  virtual void abandoned() noexcept = 0;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  struct Frame {
    const Capture* capture = nullptr;                 // valid until the next call
    std::optional<std::vector<RowRange>> changed;     // nullopt: unknown
  };
  virtual Frame next() = 0;
  // next(), telling `watcher` of the rows as they arrive where the source
  // copies them in stripes (where it does not, the watcher hears nothing).
  virtual Frame next_watched(FrameWatcher& watcher) {
    (void)watcher;
    return next();
  }
  // The next frame is a full capture with rows unknown, whatever the
  // display reports (a safeguard against a change it failed to report).
  virtual void forget() {}
};

// What the person at the machine is doing with devices of their own, as far
// as the platform can tell it from what this process sends.
struct Hands {
  // How far the person's hand moved the pointer since the previous call,
  // where the platform marks the events we post and so tells the two apart
  // (macOS's event tap); nullopt where it cannot, and the control layer
  // tells from the pointer's place instead.
  std::optional<LogicalPos> moved;
  // A key or button is down that this process did not press.
  bool holding = false;
  // The person scrolled (a wheel, or fingers on a trackpad) since the
  // previous call, where the platform tells that from ours (macOS's event
  // tap); false where it cannot.
  bool scrolled = false;
};

// One element of the focused window's accessibility tree, as its toolkit
// reports it. Box in logical points.
struct Element {
  std::string role;                 // the platform's role name ("push button", "AXButton")
  std::string name;
  std::string value;                // a field's text or a control's value, when set
  std::vector<std::string> states;  // of "focused", "disabled", "checked", "selected"
  double x = 0, y = 0, w = 0, h = 0;
};

// Every string is the toolkit's as it came, raw: the control layer escapes
// them for the assistant.
struct Elements {
  std::optional<std::string> window;  // the focused window's title; nullopt when none was found
  std::string application;            // its application's name, where known
  std::vector<Element> items;         // in reading order (the toolkit's own order)
  bool truncated = false;       // more than the limit were there
  std::string note;             // a caveat for the assistant (Korean), when there is one
};

class Backend {
 public:
  virtual ~Backend() = default;
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // "x11", "macos", "fake": for diagnostics.
  virtual std::string name() const = 0;

  // Runs serve as the thread model above says and returns what it returned.
  virtual int run_main(const std::function<int()>& serve) { return serve(); }

  // ---- Seeing; any thread.
  virtual Capture capture() = 0;
  // Whether capturing shows the person a sign of it (macOS's recording
  // indicator in the menu bar): then nothing is captured before the first
  // need, so that the sign means the assistant is looking.
  virtual bool capturing_shows() const { return false; }
  // A stream of captures for one consumer. Without a way to learn what
  // changed (the default), every frame is a full capture compared with the
  // previous one; X11 asks the DAMAGE extension, macOS takes the dirty
  // rectangles of a ScreenCaptureKit stream.
  virtual std::unique_ptr<FrameSource> frame_source();
  virtual DisplayInfo display() = 0;
  virtual LogicalPoint pointer_position() = 0;
  // Changes whenever the backend has connected to the display anew (after
  // losing it, say): sizes measured before may no longer hold.
  virtual unsigned long display_epoch() const { return 0; }

  // ---- Acting; the control thread. Each call takes effect before it
  // returns (the backend flushes to the system).

  // Puts the pointer at `to` at once; a move while a button is held is a drag
  // (the backend tracks what it holds). Fractions round to the nearest
  // point; values beyond the platform's range saturate, never wrap.
  virtual void move_pointer(LogicalPos to) = 0;
  // The same move, and where the pointer was right before it, read in the
  // same breath where the platform can (X11 sends the question and the move
  // together, so nothing the person's hand does falls between the look and
  // the move, to be undone by the move unseen); nullopt where it cannot.
  virtual std::optional<LogicalPoint> look_and_move_pointer(LogicalPos to) {
    move_pointer(to);
    return std::nullopt;
  }
  virtual void button(Button b, bool down) = 0;
  // Press and release at the pointer as click number `count` of a series
  // (1, then 2 for a double click): the system's click state.
  virtual void click(Button b, int count) = 0;
  // Vertical wheel notches at the pointer; positive turns up, negative down.
  virtual void wheel(int notches) = 0;
  virtual void key(Key key, bool down) = 0;
  // Whether type_character can produce `ch` at all (a key of the layout, or
  // a character the platform can type otherwise). Asked for every character
  // before a text is typed, so nothing is typed of a text that would fail.
  virtual bool can_type(char32_t ch) = 0;
  // Why can_type refused `ch`, to follow the character's code in a Korean
  // sentence ("U+1F600(4번째 문자)" + this).
  virtual std::string untypable_reason(char32_t) { return "를 내는 키가 없습니다"; }
  // Readies the key for a character that type_character will be asked for
  // after a wait (the typing interval), so the platform can make changes
  // that applications need time to see (X11 remaps a spare key code) during
  // that wait instead of before the key. type_character works without it.
  virtual void prepare_character(char32_t) {}
  // The same for the characters that type_character will be asked for next,
  // in order, the first after the wait: a platform that remaps can map them
  // all at once and let applications read the new map once, before any of
  // their keys. By default the first character's alone.
  virtual void prepare_text(std::u32string_view upcoming) {
    if (!upcoming.empty()) prepare_character(upcoming.front());
  }
  // Types one character however the platform can. Leaves no key held.
  virtual void type_character(char32_t ch) = 0;
  // Releases every key and button this process holds down. Safe to call at
  // any time; used on every failure and stop path.
  virtual void release_all() = 0;
  // The person's own input, asked between the steps of every action (so
  // cheap: a round trip at most). By default the platform cannot tell.
  // Throws nothing: what cannot be read is reported as nothing.
  virtual Hands hands() { return {}; }

  // The accessibility elements of the focused window (and its
  // application's other windows): those on `screen` (logical points from
  // the origin) and larger than nothing, at most `limit`. By default the
  // platform has none to give: throws Error saying so. Any thread.
  virtual Elements elements(LogicalSize screen, std::size_t limit);

  // How text beyond ASCII gets in; any thread.
  virtual TextEntry text_entry() = 0;

  // The clipboard's text as its owner gives it (nullopt when there is none
  // or it cannot be read within 3 seconds), and new text for it (false when
  // it could not be set). By default through text_entry()'s commands; a
  // backend with a clipboard of its own (GNOME's remote-desktop session)
  // serves it directly. The control thread.
  virtual std::optional<std::string> read_clipboard();
  virtual bool write_clipboard(const std::string& text);
  // After the paste chord, pressed at `pressed` (monotonic_seconds): returns
  // once an application has asked for the clipboard's text since then, as
  // far as the platform can tell, or after `limit` seconds, so the person's
  // text goes back only after the paste. By default it cannot tell and
  // returns at once. The control thread.
  virtual void await_paste_taken(double /*pressed*/, double /*limit*/) {}

  // Releases everything held and puts back whatever the backend changed in
  // the desktop (X11: remapped key codes). Once, at the end.
  virtual void shutdown() = 0;

  // Whether what this process holds stays held on the desktop after it dies
  // without calling shutdown() (SIGKILL, a crash), so a guardian process
  // must let go of it (guardian.h). The backend then tells the guardian of
  // every hold. False where the desktop lets go of a dead client's input
  // by itself.
  virtual bool needs_guardian() const { return false; }

  // What the tools need of this desktop, checked item by item (mirevo
  // --check). Never throws.
  virtual std::vector<CheckItem> check() = 0;

  // ---- Time. Every wait of the control layer goes through here, so the
  // fake can run travels and typing on a virtual clock.
  virtual double monotonic_seconds();
  virtual void sleep_seconds(double s);
};

// The guardian process's own hold on the desktop for the backend named
// `backend` (a Backend's name()); nullptr for a backend that needs none.
// Throws Error when the desktop cannot be reached now.
std::unique_ptr<guardian::Desk> make_guardian_desk(const std::string& backend);

// The backend for this desktop, chosen at run time: X11, GNOME or wlroots
// on Linux, macOS on a Mac.
// Never throws: a desktop the program cannot work with gets a backend whose
// every call fails with an Error that says why.
// `why`, when given, gets one line (Korean) on why this backend was chosen.
std::unique_ptr<Backend> make_backend(std::string* why = nullptr);

}  // namespace mirevo::platform
