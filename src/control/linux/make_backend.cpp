// Linux: the backend for this desktop, chosen at run time.
//   MIREVO_BACKEND=x11|gnome|wlroots   that one, whatever the session is
//   a Wayland session                  GNOME when mutter's remote-desktop
//                                      interface answers on the session bus;
//                                      wlroots when the compositor offers its
//                                      capture and input protocols
//   otherwise                          X11 (which refuses an XWayland display
//                                      of a Wayland session with a message
//                                      that says so)
// Why the choice fell as it did goes to stderr; --check shows the backend.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/platform.h"
#include "control/x11/x11_backend.h"
#if defined(MIREVO_GNOME)
#include "control/gnome/gnome.h"
#endif
#if defined(MIREVO_WLROOTS)
#include "control/wlroots/wlroots.h"
#endif

namespace mirevo::platform {
namespace {

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

void say_unusable(const char* backend, const std::string& why) {
  std::fprintf(stderr, "mirevo: %s backend not usable: %s\n", backend, why.c_str());
}

}  // namespace

std::unique_ptr<Backend> make_backend() {
  const char* forced = std::getenv("MIREVO_BACKEND");
  const std::string choice = forced ? forced : "";
  if (!choice.empty() && choice != "x11" && choice != "gnome" && choice != "wlroots")
    std::fprintf(stderr, "mirevo: MIREVO_BACKEND=%s is not a backend (x11, gnome, wlroots); choosing by the session\n",
                 choice.c_str());
  const bool any = choice != "x11" && choice != "gnome" && choice != "wlroots";
  const bool wayland = wayland_session();
  std::string why;
  if (choice == "gnome" || (any && wayland)) {
#if defined(MIREVO_GNOME)
    if (auto b = gnome::make_backend(why)) return b;
    if (choice == "gnome") say_unusable("gnome", why);
#else
    if (choice == "gnome") std::fprintf(stderr, "mirevo: this build has no GNOME backend\n");
#endif
  }
  if (choice == "wlroots" || (any && wayland)) {
#if defined(MIREVO_WLROOTS)
    why.clear();
    if (auto b = wlroots::make_backend(why)) return b;
    say_unusable("wlroots", why);
#else
    std::fprintf(stderr, "mirevo: this build has no wlroots backend\n");
#endif
  }
  return x11::make_backend();
}

}  // namespace mirevo::platform
