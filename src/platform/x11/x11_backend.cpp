// The X11 backend: XTEST input, MIT-SHM capture, xclip for the clipboard. The
// class hands each call to this folder's operations.
#include "platform/x11/x11_backend.h"

#include "platform/atspi/atspi.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {
namespace {

class X11Backend final : public Backend {
 public:
  X11Backend() { init(); }

  std::string name() const override { return "x11"; }

  Capture capture() override { return capture_primary(); }
  std::unique_ptr<FrameSource> frame_source() override { return damage_frames(); }
  DisplayInfo display() override {
    // One pixel is one point on X11.
    const LogicalSize l = logical_screen_size();
    return {{l.w, l.h}, l, 1.0};
  }
  LogicalPoint pointer_position() override { return x11::pointer_position(); }
  // A reconnection, or a change of the screen's size or monitors.
  unsigned long display_epoch() const override { return lost_count() + screen_changes(); }

  void move_pointer(LogicalPos to) override { pointer_warp(to); }
  std::optional<LogicalPoint> look_and_move_pointer(LogicalPos to) override { return look_and_warp(to); }
  void button(Button b, bool down) override { button_event(b, down); }
  // X counts clicks itself: a second press soon after the first at the
  // same place is what toolkits take as a double click.
  void click(Button b, int) override {
    button_event(b, true);
    button_event(b, false);
  }
  void wheel(int notches) override { x11::wheel(notches); }
  void key(Key key, bool down) override { key_event(key, down); }
  bool can_type(char32_t ch) override { return x11::can_type(ch); }
  std::string untypable_reason(char32_t ch) override { return x11::untypable_reason(ch); }
  void prepare_character(char32_t ch) override { x11::prepare_character(ch); }
  void prepare_text(std::u32string_view upcoming) override { x11::prepare_text(upcoming); }
  void type_character(char32_t ch) override { x11::type_character(ch); }
  void release_all() override { x11::release_all(); }
  Hands hands() override { return x11::hands(); }

  Elements elements(LogicalSize screen, std::size_t limit) override {
    return atspi::focused_elements(screen, x11::pointer_position(), limit);
  }

  TextEntry text_entry() override {
    return {false,
            {"xclip", "-selection", "clipboard", "-o"},
            {"xclip", "-selection", "clipboard", "-i"},
            {Key::named(NamedKey::ControlL), Key::character(U'v')}};
  }

  void shutdown() override { shutdown_input(); }
  // An X server keeps what XTEST pressed, and the key codes we remapped,
  // after the client that did it is gone.
  bool needs_guardian() const override { return true; }
  std::vector<CheckItem> check() override { return x11::check(); }
};

}  // namespace

std::unique_ptr<Backend> make_backend(const std::string& wayland_note) {
  note_wayland_backends(wayland_note);
  return std::make_unique<X11Backend>();
}

}  // namespace mirevo::platform::x11
