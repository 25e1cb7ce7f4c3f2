// Linux: the backend for this desktop, chosen at run time.
//   MIREVO_BACKEND=x11|gnome|wlroots   that one, whatever the session is
//   a Wayland session                  GNOME when mutter's remote-desktop
//                                      interface answers on the session bus;
//                                      wlroots when the compositor offers its
//                                      capture and input protocols
//   otherwise                          X11 (which refuses an XWayland display
//                                      of a Wayland session with a message
//                                      that says so)
// A backend that was asked for or tried and cannot be used says why on
// stderr; --check shows the backend and why it was chosen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/guardian.h"
#include "platform/platform.h"
#include "platform/x11/x11_backend.h"
#if defined(MIREVO_GNOME)
#include "platform/gnome/gnome.h"
#endif
#if defined(MIREVO_WLROOTS)
#include "platform/wlroots/wlroots.h"
#endif

namespace mirevo::platform {
namespace {

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace

std::unique_ptr<Backend> make_backend(std::string* why) {
  std::string scratch;
  std::string& because = why ? *why : scratch;
  const char* forced = std::getenv("MIREVO_BACKEND");
  std::string choice = forced ? forced : "";
  // What was asked and not followed, said before why the backend is the one
  // it is.
  std::string not_followed;
  if (!choice.empty() && choice != "x11" && choice != "gnome" && choice != "wlroots") {
    std::fprintf(stderr, "mirevo: MIREVO_BACKEND=%s is not a backend (x11, gnome, wlroots); choosing by the session\n",
                 choice.c_str());
    not_followed = "MIREVO_BACKEND=" + choice + "는 백엔드 이름(x11, gnome, wlroots)이 아니어서 세션에 따라 고름; ";
    choice.clear();
  }
  if (!choice.empty()) because = "MIREVO_BACKEND=" + choice + "로 지정됨";
  const bool wayland = choice.empty() && wayland_session();
  std::string gnome_why, wlroots_why;
  if (choice == "gnome" || wayland) {
#if defined(MIREVO_GNOME)
    if (auto b = gnome::make_backend(gnome_why)) {
      if (wayland) because = not_followed + "Wayland 세션이고 mutter의 원격 데스크톱 인터페이스가 응답함";
      return b;
    }
#else
    gnome_why = "이 빌드에는 GNOME 백엔드가 없습니다";
#endif
    if (choice == "gnome") {
      std::fprintf(stderr, "mirevo: gnome backend not usable: %s\n", gnome_why.c_str());
      because = "MIREVO_BACKEND=gnome로 지정됐지만 GNOME 백엔드를 쓸 수 없어 X11을 씀: " + gnome_why;
    }
  }
  if (choice == "wlroots" || wayland) {
#if defined(MIREVO_WLROOTS)
    if (auto b = wlroots::make_backend(wlroots_why)) {
      if (wayland) because = not_followed + "Wayland 세션이고 컴포지터가 wlr-screencopy와 virtual-pointer를 제공함 (GNOME: " + gnome_why + ")";
      return b;
    }
#else
    wlroots_why = "이 빌드에는 wlroots 백엔드가 없습니다";
#endif
    if (choice == "wlroots") {
      std::fprintf(stderr, "mirevo: wlroots backend not usable: %s\n", wlroots_why.c_str());
      because = "MIREVO_BACKEND=wlroots로 지정됐지만 wlroots 백엔드를 쓸 수 없어 X11을 씀: " + wlroots_why;
    }
  }
  if (wayland) {
    // X11 next: an X server of its own works; the XWayland of this session
    // is refused with a message that says so.
    because = "Wayland 백엔드를 쓸 수 없어 X11을 시도함 (GNOME: " + gnome_why + "; wlroots: " + wlroots_why + ")";
    std::fprintf(stderr, "mirevo: Wayland session, but neither backend can be used (gnome: %s; wlroots: %s); trying X11\n",
                 gnome_why.c_str(), wlroots_why.c_str());
  } else if (choice.empty()) {
    because = "Wayland 세션이 아님";
  }
  because = not_followed + because;
  return x11::make_backend(wayland ? "GNOME — " + gnome_why + "; wlroots — " + wlroots_why : "");
}

// GNOME needs none: mutter ends the remote-desktop session, and lets go of
// everything it pressed, when the session's bus connection closes.
std::unique_ptr<guardian::Desk> make_guardian_desk(const std::string& backend) {
  if (backend == "x11") return x11::guardian_desk();
#if defined(MIREVO_WLROOTS)
  if (backend == "wlroots") return wlroots::guardian_desk();
#endif
  return nullptr;
}

}  // namespace mirevo::platform
