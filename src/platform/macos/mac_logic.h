// The macOS backend's decisions, in plain C++ so the Linux tests reach them:
// key codes, modifier flags, mouse event types, the typing plan through the
// current keyboard layout, the capture's pixel layout, the clipboard
// commands and the permission messages. macos_backend.mm only makes the
// system calls these describe.
//
// Numbers are Apple's, from its documentation: virtual key codes (kVK_*),
// CGEventType, CGEventFlags and CGBitmapInfo values; the .mm checks them
// against the SDK's own constants with static_assert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

// ---- Mouse

// CGEventType values.
enum class MouseEvent : std::uint32_t {
  LeftDown = 1,
  LeftUp = 2,
  RightDown = 3,
  RightUp = 4,
  Moved = 5,
  LeftDragged = 6,
  RightDragged = 7,
  OtherDown = 25,
  OtherUp = 26,
  OtherDragged = 27,
};

// CGMouseButton: left 0, right 1, center 2.
std::uint32_t cg_button(Button b);
MouseEvent down_event(Button b);
MouseEvent up_event(Button b);
// A move while buttons are held is a drag of the first one held (apps see
// no drag from plain moves); otherwise a plain move.
MouseEvent move_event(const std::vector<Button>& held);

// Posting is asynchronous: a read of the pointer right after a posted move
// may still show where an earlier move put it, or where it was before our
// first one. A read within a point of such a place (one we posted lately,
// or the last place read before we moved) is our own move still landing,
// and the pointer is where we last put it; a read anywhere else is someone
// else's doing (the person's hand), reported as read.
class PointerEcho {
 public:
  static constexpr std::size_t kRecent = 32;  // a drag's travel is 30 steps
  void posted(LogicalPoint p);
  LogicalPoint report(LogicalPoint read);

 private:
  void remember(LogicalPoint p);
  std::vector<LogicalPoint> recent_;
  std::size_t next_ = 0;
  std::optional<LogicalPoint> last_;       // where we last put it
  std::optional<LogicalPoint> seen_;       // the last read not of ours
};

// One wheel event per notch, one line each: +1 up, -1 down (the system's
// sign is the program's: positive turns up).
std::vector<int> wheel_steps(int notches);

// ---- Keys

// CGEventFlags masks of the modifiers.
inline constexpr std::uint64_t kFlagShift = 0x00020000;
inline constexpr std::uint64_t kFlagControl = 0x00040000;
inline constexpr std::uint64_t kFlagAlternate = 0x00080000;
inline constexpr std::uint64_t kFlagCommand = 0x00100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x00800000;

struct MacKey {
  std::uint16_t code = 0;      // virtual key code
  std::uint64_t modifier = 0;  // the flag it holds while down, for modifier keys
};

// The key for a named key; nullopt for keys a Mac does not have (Num Lock,
// Scroll Lock, Print Screen, Pause, Menu, F21-F24) and the media keys
// (media_key below).
std::optional<MacKey> named_key(NamedKey k);

// NX_KEYTYPE_* code of a media key, posted as a system-defined event.
std::optional<int> media_key(NamedKey k);

// The modifiers this process holds. The window server takes the session's
// modifier state from the flags of every event posted, so every event (keys,
// buttons, moves, wheel) carries exactly what is held once that event has
// taken effect: a modifier's key-up carries the others only, and a click
// after a chord carries none.
class Modifiers {
 public:
  // Notes a modifier key going down or up (0 for any other key) and returns
  // the flags its event carries.
  std::uint64_t on_key(std::uint64_t modifier, bool down);
  void press(std::uint64_t flag);
  void release(std::uint64_t flag);
  // The flags of any other event: a button, a move, a wheel step.
  std::uint64_t flags() const { return flags_; }
  void clear() { counts_.clear(), flags_ = 0; }

 private:
  std::vector<std::pair<std::uint64_t, int>> counts_;
  std::uint64_t flags_ = 0;
};

// What the current layout types with each key code (0-127), without and
// with Shift, as UCKeyTranslate reports it (UTF-16; empty when nothing).
struct LayoutKey {
  std::uint16_t code = 0;
  bool shift = false;
  std::u16string text;
};

struct Stroke {
  std::uint16_t code = 0;
  bool shift = false;
};

// The layout as a table from character to key. A character that several
// keys type goes to the main keyboard before the keypad (terminals in keypad
// mode turn keypad keys into escape sequences: "*" is Shift+8, not the
// keypad's), and to a key without Shift before one with it.
class Layout {
 public:
  explicit Layout(const std::vector<LayoutKey>& keys);
  std::optional<Stroke> find(char32_t ch) const;

 private:
  std::vector<std::pair<char32_t, Stroke>> table_;
};

// The keypad's key codes (kVK_ANSI_Keypad*).
bool is_keypad(std::uint16_t code);

// One key event as posted: the key code and the flags it carries.
struct KeyEvent {
  std::uint16_t code = 0;
  std::uint64_t flags = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The event for a key going down or up, noting modifiers in `held`. A
// character's key comes from the layout, with Shift on its key-down when
// its level needs it ("ctrl+!" is Control+Shift+1); its key-up carries what
// is held only. Throws platform::Error for a key the Mac has not (media
// keys are posted otherwise: media_key) or a character the layout lacks.
KeyEvent key_event(const Key& key, bool down, const Layout& layout, Modifiers& held);

// How one character is typed: a key of the layout (with Shift when its level
// needs it), Return or Tab for line ends and tabs, or else a key event that
// carries the character itself (CGEventKeyboardSetUnicodeString), which most
// applications take.
struct TypingStep {
  enum class Kind { Key, Unicode } kind = Kind::Key;
  Stroke stroke;
  std::u16string text;  // Unicode
};
TypingStep plan_character(char32_t ch, const Layout& layout);
// The flags of a typed character's key-down or key-up: what is held, and
// Shift on the key-down when the character's level needs it.
std::uint64_t typing_flags(const TypingStep& step, bool down, const Modifiers& held);
// Control characters other than line ends and tabs have no key at all.
bool can_type(char32_t ch);

// ---- The input source while typing
//
// An input method (Korean 2-Set, Japanese, Chinese) composes the keys it
// gets: the key codes of "hello" come out as Hangul jamo. So typing selects
// the ASCII-capable keyboard layout that goes with the person's input
// source for as long as it types, and selects the person's source again
// afterwards: when typing has been idle for a moment, before any other
// input (so chords such as Command+A go through the person's own source,
// which hands them on), and on every failure and stop path (release_all).

struct InputSourceInfo {
  std::string id;               // kTISPropertyInputSourceID
  bool keyboard_layout = false; // of the type kTISTypeKeyboardLayout (not an input method or mode)
  bool ascii_capable = false;   // kTISPropertyInputSourceIsASCIICapable
};

// Whether keys typed under this source reach applications as the layout's
// characters: only a plain ASCII-capable keyboard layout does that.
bool types_as_layout(const InputSourceInfo& source);

class TypingSource {
 public:
  // After this long without typing the person's source comes back.
  static constexpr double kIdle = 0.3;
  // What to do with the input source now.
  enum class Action {
    Keep,
    SelectAscii,   // select the ASCII-capable layout (and remember `current` as the person's)
    SelectPerson,  // select the person's source again
  };
  // Before a character is typed, with the source selected now and the
  // ASCII-capable layout's id.
  Action before_typing(const InputSourceInfo& current, const std::string& ascii_id, double now);
  // Before any other input, on release_all and at the end: the person's
  // source back, unless someone chose another one meanwhile (then theirs
  // stays).
  Action done(const std::string& current_id);
  // On a timer: done() once typing has been idle for kIdle.
  Action idle(const std::string& current_id, double now);
  bool switched() const { return switched_; }

 private:
  bool switched_ = false;
  std::string ours_;
  double last_typed_ = 0;
};

// ---- Capture

// CGBitmapInfo: whether rows of 32-bit pixels lie in memory as B, G, R, A/X
// (32-bit little-endian with the alpha or skip byte first), the seam's
// layout; any other layout is drawn into one of these first.
bool is_bgra(std::uint32_t bitmap_info, std::size_t bits_per_pixel);

// A capture from rows of B, G, R, A pixels `bytes_per_row` apart.
Capture capture_from_rows(const std::uint8_t* data, std::size_t bytes_per_row, int width, int height);

// What a capture that did not give an image tells the caller. ScreenCaptureKit
// is the judge of the Screen Recording permission, not the preflight check
// (CGPreflightScreenCaptureAccess answers no for some granted apps on recent
// macOS): its "the user declined" (SCStreamErrorUserDeclined, -3801) is the
// permission message; any other error is told as the system tells it.
inline constexpr long kUserDeclined = -3801;
struct CaptureFault {
  enum class Stage { Content, Image } stage = Stage::Image;  // the display list, or the image
  bool timed_out = false;
  bool screencapturekit_error = false;  // an error of ScreenCaptureKit's own domain
  long code = 0;
  std::string description;  // the error's own text; empty when there was no error
};
Error capture_error(const CaptureFault& fault);

// ---- The screen stream
//
// A ScreenCaptureKit stream of the main display sends a frame whenever the
// display changed, each with a status and the rectangles that changed since
// the stream's previous frame (its dirty rectangles); while nothing changes
// it sends nothing, or frames marked idle. The backend keeps the latest
// image and tells every consumer (the assistant's screenshots, the
// dashboard's live view) the rows changed since that consumer's last frame.

// SCFrameStatus values.
enum class FrameStatus : long { Complete = 0, Idle = 1, Blank = 2, Suspended = 3, Started = 4, Stopped = 5 };

struct DirtyRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The rows of a frame `height` pixels tall that the rectangles touch,
// rounded outward, clipped to the frame, ascending and merged; nullopt when
// a rectangle is no number. Apple's header calls the rectangles pixels, and
// they have also been described as points: until a Mac shows which, a
// rectangle counts in both readings (the same one at a scale of 1), so
// that no change is left out either way.
std::optional<std::vector<RowRange>> dirty_rows(const std::vector<DirtyRect>& rects, double pixels_per_point,
                                                int height);

// The rows of both, ascending, with overlapping and touching ranges joined.
std::vector<RowRange> merge_rows(std::vector<RowRange> a, const std::vector<RowRange>& b);

// What the stream's frames have told since each consumer's last frame.
// Rows are known only from one image to the next of the same stream and
// size: the first image after a start, a gap (blank or suspended display,
// an image the backend cannot read, a frame without status) or a size
// change, and a consumer's first frame, leave them unknown.
class StreamLedger {
 public:
  enum class News {
    NewImage,  // keep this frame's image as the latest
    Same,      // nothing changed: the latest stands
    NoImage,   // nothing stands for the screen now: drop the latest
    Ended,     // the stream stopped
  };
  // A frame from the stream: its status (nullopt when it had none), whether
  // it carries an image the backend can read, of what size, and the rows
  // its dirty rectangles cover (nullopt when it told none).
  News on_frame(std::optional<long> status, bool image, int width, int height,
                const std::optional<std::vector<RowRange>>& rows);
  // The stream ended or a new one starts: no image of the old one stands.
  void restart();
  // Whether the latest image stands for the screen now.
  bool current() const { return current_; }

  int join();
  void leave(int consumer);
  // The rows changed since the consumer's last call (nullopt: unknown).
  std::optional<std::vector<RowRange>> take(int consumer);

 private:
  void add(const std::optional<std::vector<RowRange>>& rows);
  struct Consumer {
    int id = 0;
    std::optional<std::vector<RowRange>> rows;
  };
  std::vector<Consumer> consumers_;
  int next_id_ = 1;
  bool current_ = false;
  bool gap_ = true;  // the next image cannot be told against the last one
  int width_ = 0, height_ = 0;
};

// When the stream runs. It starts when a consumer asks for a frame; one
// that failed (or was stopped by the system) is tried again only after a
// pause, full captures serving meanwhile; and one that nobody asked for a
// while is stopped, so a changing screen costs nothing while no one looks.
class StreamRun {
 public:
  static constexpr double kRetryAfter = 10;  // seconds after a failure
  static constexpr double kIdleStop = 60;    // seconds without a consumer asking
  bool should_start(double now) const;
  void started(double now);
  void failed(double now);
  void stopped();  // by us, for idleness or a display change
  void asked(double now);
  bool idle(double now) const;
  bool running() const { return state_ == State::Running; }

 private:
  enum class State { Off, Running, Failed } state_ = State::Off;
  double failed_at_ = 0;
  double asked_at_ = 0;
};

// One consumer's frames: its own copy of the screen, brought up to date
// from the stream's latest image in the rows the stream reported, or
// compared row by row where the rows are unknown (nullopt only when even
// that cannot tell: the first frame, a size change, forget()).
class StreamCopy {
 public:
  // Whether the stream's image can be read as such: 32-bit B, G, R, A
  // (kCVPixelFormatType_32BGRA) in one plane, each row whole.
  static bool readable(std::uint32_t pixel_format, bool planar, std::size_t bytes_per_row, int width, int height);
  // The stream's latest image: B, G, R, A rows `bytes_per_row` apart.
  struct Image {
    const std::uint8_t* data = nullptr;
    std::size_t bytes_per_row = 0;
    int width = 0, height = 0;
  };
  FrameSource::Frame from_stream(const Image& image, std::optional<std::vector<RowRange>> rows);
  // A full capture, while the stream has no image that stands.
  FrameSource::Frame from_capture(Capture capture);
  void forget() { forgotten_ = true; }

 private:
  FrameSource::Frame compared(Capture fresh);
  Capture last_;
  bool have_ = false;
  bool last_from_stream_ = false;
  bool forgotten_ = false;
};

// ---- Clipboard and permissions

// The person's clipboard, whole: every item on the pasteboard with every
// representation it holds (text, rich text, images, file references...),
// saved before a paste and put back after it.
struct ClipRepresentation {
  std::string type;   // a uniform type identifier, e.g. "public.utf8-plain-text"
  std::string bytes;
};
using ClipItem = std::vector<ClipRepresentation>;
inline constexpr const char* kPlainTextType = "public.utf8-plain-text";
// The text of a saved clipboard as the paste exchange sees it: the first
// item's plain text, or the empty text when it has none (an image alone):
// the exchange then still puts everything back.
std::string clipboard_text(const std::vector<ClipItem>& items);

// The paste exchange: the clipboard is read (saved whole), written with the
// text to paste (offered, so the system tells us when an application takes
// it), then written again to put the person's back. The second write after
// a read puts back the saved items whole, whatever text it was given (the
// saved text with line ends made uniform).
class ClipboardExchange {
 public:
  enum class Write { Offer, RestoreSaved };
  void saved(std::vector<ClipItem> items);
  Write on_write();
  // The saved items, handed over once for putting back.
  std::vector<ClipItem> take_saved();

 private:
  enum class State { Idle, Saved, Offered } state_ = State::Idle;
  std::vector<ClipItem> items_;
};

// pbcopy and pbpaste take their encoding from the locale, and a server
// started from a GUI app may have none: Korean would be mangled.
std::vector<std::string> clipboard_read_argv();
std::vector<std::string> clipboard_write_argv();

// What the person must turn on, and where, when the system refuses.
std::string screen_recording_message();
std::string accessibility_message();

}  // namespace mirevo::platform::macos
