// Linux: the backend for this desktop, chosen at run time.
//   MIREVO_BACKEND=x11|wlroots   that one, whatever the session is
//   a Wayland session            wlroots when the compositor offers its
//                                capture and input protocols
//   otherwise                    X11 (which refuses an XWayland display of a
//                                Wayland session with a message that says so)
// Why the choice fell as it did goes to stderr once; --check shows it too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/platform.h"
#include "control/x11/x11_backend.h"
#if defined(MIREVO_WLROOTS)
#include "control/wlroots/wlroots.h"
#endif

namespace mirevo::platform {

std::unique_ptr<Backend> make_backend() {
  const char* forced = std::getenv("MIREVO_BACKEND");
  const std::string choice = forced ? forced : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
#if defined(MIREVO_WLROOTS)
  if (choice == "wlroots" || (choice.empty() && wayland && *wayland)) {
    std::string why;
    if (auto b = wlroots::make_backend(why)) return b;
    std::fprintf(stderr, "mirevo: wlroots backend not usable: %s\n", why.c_str());
  }
#else
  if (choice == "wlroots") std::fprintf(stderr, "mirevo: this build has no wlroots backend\n");
#endif
  if (!choice.empty() && choice != "x11" && choice != "wlroots")
    std::fprintf(stderr, "mirevo: MIREVO_BACKEND=%s is not a backend (x11, wlroots); using x11\n", choice.c_str());
  return x11::make_backend();
}

}  // namespace mirevo::platform
