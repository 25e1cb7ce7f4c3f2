// The guardian's hold on an X display: a connection of its own, opened at
// start and kept idle (its events are read and dropped), through which it
// lets go with XTEST of what the dead process held and puts the key codes
// it remapped back to none.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "platform/guardian.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_backend.h"

namespace mirevo::platform::x11 {
namespace {

// An application may still be reading the last key of the dead process: a
// moment before its code means nothing again.
constexpr auto kCoolDown = std::chrono::milliseconds(100);

class Desk final : public guardian::Desk {
 public:
  Desk() {
    init();
    open_display(c_);
  }
  ~Desk() override { close(c_); }

  int fd() override { return c_.dpy && !c_.lost ? ConnectionNumber(c_.dpy) : -1; }
  void drain() override { drain_events(c_); }

  void release(const guardian::Held& held) override {
    try {
      if (!c_.dpy || c_.lost) {
        close(c_);
        open_display(c_);
      }
      int event_base = 0, error_base = 0, major = 0, minor = 0;
      if (!XTestQueryExtension(c_.dpy, &event_base, &error_base, &major, &minor)) return;
      // Buttons first: a drag with Shift held ends as a person's would.
      trap_begin();
      for (auto b : held.buttons) XTestFakeButtonEvent(c_.dpy, b, False, CurrentTime);
      for (auto k : held.keys) XTestFakeKeyEvent(c_.dpy, static_cast<unsigned>(k), False, CurrentTime);
      trap_end(c_, "눌린 입력을 뗄 수 없습니다");
      if (held.remaps.empty()) return;
      std::this_thread::sleep_for(kCoolDown);
      trap_begin();
      for (const auto& [code, sym] : held.remaps) {
        // Only our own mapping: another program may have taken the code since.
        int per_code = 0;
        KeySym* current = XGetKeyboardMapping(c_.dpy, static_cast<KeyCode>(code), 1, &per_code);
        const bool ours = current && per_code > 0 && current[0] == static_cast<KeySym>(sym);
        if (current) XFree(current);
        if (!ours) continue;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(c_.dpy, static_cast<int>(code), 1, &none, 1);
      }
      trap_end(c_, "키보드 배치를 되돌릴 수 없습니다");
    } catch (const Error&) {
      // Nothing more can be done from here.
    }
  }

 private:
  Connection c_;
};

}  // namespace

std::unique_ptr<guardian::Desk> guardian_desk() { return std::make_unique<Desk>(); }

}  // namespace mirevo::platform::x11
