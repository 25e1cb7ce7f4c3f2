// The macOS backend: ScreenCaptureKit for the screen (macos_capture,
// macos_stream), CGEvent for pointer, wheel and keys (macos_input,
// macos_keyboard), the pasteboard for the clipboard (macos_clipboard), an
// event tap for the person's hands (macos_hands), the permissions
// (macos_permissions). Every decision that can be plain C++ lives in
// mac_logic.cpp; these files make the system calls, and this one puts them
// behind the seam.
//
// Threads (macos_threads.h): the main thread turns its run loop (run_main),
// which serves the main queue; keyboard, input source and event calls hop
// onto it. Captures wait on their caller's thread, one at a time; a
// stream's frames come on a queue of ours.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_backend.h"
#include "platform/macos/macos_capture.h"
#include "platform/macos/macos_clipboard.h"
#include "platform/macos/macos_elements.h"
#include "platform/macos/macos_hands.h"
#include "platform/macos/macos_input.h"
#include "platform/macos/macos_keyboard.h"
#include "platform/macos/macos_permissions.h"
#include "platform/macos/macos_stream.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {
namespace {

class MacBackend final : public Backend {
 public:
  std::string name() const override { return "macos"; }

  // The main thread turns its run loop for good (it serves the main queue
  // there, on the main thread itself, where the input source calls expect
  // to be); the serving thread ends the process once it has shut
  // everything down.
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
    run_main_loop();
  }

  Capture capture() override { return screen_.capture(); }
  // The menu bar's recording indicator, while the stream runs.
  bool capturing_shows() const override { return true; }

  // Frames from the display's stream, with the rows it reported changed.
  std::unique_ptr<FrameSource> frame_source() override {
    std::call_once(stream_made_, [this] {
      stream_ = make_screen_stream([this] { return screen_.stream_source(); },
                                   [this] { return screen_.display_changes(); },
                                   [this](bool sck, long code) { screen_.sharing_ended(sck, code); });
    });
    return stream_frames(stream_, [this] { return capture(); });
  }

  DisplayInfo display() override { return screen_.display(); }
  LogicalPoint pointer_position() override { return mouse_.position(); }

  void move_pointer(LogicalPos to) override {
    permissions_.require_input();
    if (!std::isfinite(to.x) || !std::isfinite(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
    on_main([&] {
      keyboard_.person_source_back();
      mouse_.move(to);
    });
  }

  void button(Button b, bool down) override {
    permissions_.require_input();
    on_main([&] {
      keyboard_.person_source_back();
      mouse_.button(b, down);
    });
  }

  void click(Button b, int count) override {
    permissions_.require_input();
    on_main([&] {
      keyboard_.person_source_back();
      mouse_.click(b, count);
    });
  }

  void wheel(int notches) override {
    permissions_.require_input();
    on_main([&] {
      keyboard_.person_source_back();
      mouse_.wheel(notches);
    });
  }

  void key(Key key, bool down) override {
    permissions_.require_input();
    on_main([&] {
      keyboard_.person_source_back();
      keyboard_.key(key, down);
    });
  }

  bool can_type(char32_t ch) override { return macos::can_type(ch); }

  void type_character(char32_t ch) override {
    permissions_.require_input();
    keyboard_.type_character(ch);
  }

  void release_all() override {
    on_main([&] {
      keyboard_.person_source_back();
      mouse_.release_buttons();
      keyboard_.release_keys();
      poster_.modifiers().clear();
    });
  }

  std::optional<std::string> read_clipboard() override { return pasteboard_.read(); }
  bool write_clipboard(const std::string& text) override { return pasteboard_.write(text); }
  void await_paste_taken(double pressed, double limit) override { pasteboard_.await_taken(pressed, limit); }

  // The event tap's account where it runs; otherwise nothing, and the
  // control layer tells the person's hand from the pointer's place.
  Hands hands() override {
    if (!permissions_.accessibility()) return {};
    return tap_.take();
  }

  // The Accessibility permission that input needs reads the elements too.
  Elements elements(LogicalSize screen, std::size_t limit) override {
    permissions_.require_input();
    return focused_elements(screen, limit);
  }

  TextEntry text_entry() override {
    return {true, clipboard_read_argv(), clipboard_write_argv(), {Key::named(NamedKey::SuperL), Key::character(U'v')}};
  }

  void shutdown() override { release_all(); }
  // The window server keeps a posted key or button down after the process
  // that posted it is gone.
  bool needs_guardian() const override { return true; }

  std::vector<CheckItem> check() override {
    return permissions_.check([this] { return capture(); });
  }

 private:
  Screen screen_;
  std::once_flag stream_made_;
  std::shared_ptr<ScreenStream> stream_;
  Poster poster_;  // main queue, as the two below
  Mouse mouse_{poster_};
  Keyboard keyboard_{poster_};
  Pasteboard pasteboard_;
  PersonTap tap_;
  Permissions permissions_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<MacBackend>(); }

}  // namespace mirevo::platform::macos
