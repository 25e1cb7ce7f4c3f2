// The session bus as the GNOME backend uses it: connecting within the time
// limit, calls that throw a Korean Error, and the replies they give.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <string>
#include <utility>

#include "platform/platform.h"

namespace mirevo::platform::gnome {

inline constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
inline constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
inline constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
inline constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";

// A method call's reply, and the file descriptors it carries.
struct Reply {
  GVariant* v = nullptr;
  GUnixFDList* fds = nullptr;
  Reply() = default;
  Reply(GVariant* v, GUnixFDList* fds) : v(v), fds(fds) {}
  Reply(Reply&& o) noexcept : v(std::exchange(o.v, nullptr)), fds(std::exchange(o.fds, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (v) g_variant_unref(v);
    if (fds) g_object_unref(fds);
  }
  // The file descriptor the reply's handle `index` names, ours to close.
  int fd(int index) const { return fds ? g_unix_fd_list_get(fds, index, nullptr) : -1; }
};

// The object path a reply of type (o) carries.
std::string object_path(const Reply& r);

// The error's message (freeing it), or "?".
std::string error_text(GError* e);

// The session bus, within the time limit: a bus that accepts the connection
// and never answers must not hang the start. Its address as the session
// gives it; never autolaunched (that would start a bus of its own, through
// X11), since mutter's session always has one. Null with `why` otherwise.
GDBusConnection* session_bus(std::string& why);

// A call that waits for mutter's answer (at most five seconds); throws Error
// naming the method when mutter refuses or does not answer.
Reply call(GDBusConnection* bus, const char* dest, const std::string& path, const char* iface, const char* method,
           GVariant* args, const GVariantType* reply, bool fds = false);

// Seconds on the steady clock (the backends' monotonic_seconds).
double now();

}  // namespace mirevo::platform::gnome
