#include "platform/gnome/gnome_clipboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace mirevo::platform::gnome {
namespace {
constexpr const char* kTextMime = "text/plain;charset=utf-8";
}  // namespace

Clipboard::Clipboard(Session& session) : session_(session) {
  session_.listen("SelectionOwnerChanged", &Clipboard::on_owner_changed, this);
  session_.listen("SelectionTransfer", &Clipboard::on_transfer, this);
  session_.listen("Closed", &Clipboard::on_closed, this);
}

void Clipboard::enable() {
  GVariantBuilder none;
  g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
  session_.call("EnableClipboard", g_variant_new("(a{sv})", &none));
}

std::optional<std::string> Clipboard::read() {
  session_.check_open();
  {
    std::lock_guard lock(lock_);
    if (owner_) return offered_;
  }
  std::optional<Reply> r;
  try {
    r.emplace(session_.call("SelectionRead", g_variant_new("(s)", kTextMime), G_VARIANT_TYPE("(h)"), true));
  } catch (const Error&) {
    return std::nullopt;  // nothing on the clipboard, or not as text
  }
  gint32 index = -1;
  g_variant_get(r->v, "(h)", &index);
  const int fd = r->fd(index);
  if (fd < 0) return std::nullopt;
  std::string text;
  const double deadline = now() + 3;
  char chunk[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>((deadline - now()) * 1000);
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

bool Clipboard::write(const std::string& text) {
  session_.check_open();
  {
    std::lock_guard lock(lock_);
    offered_ = text;
    owner_ = true;
  }
  GVariantBuilder mimes;
  g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
  // UTF-8 types only: what the transfer writes is UTF-8 whatever was
  // asked (X's STRING would mean Latin-1).
  for (const char* m : {kTextMime, "text/plain", "UTF8_STRING"}) g_variant_builder_add(&mimes, "s", m);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&mimes));
  try {
    session_.call("SetSelection", g_variant_new("(a{sv})", &options));
  } catch (const Error&) {
    std::lock_guard lock(lock_);
    owner_ = false;
    return false;
  }
  return true;
}

// mutter asks for the offer's text when an application pastes (and once by
// itself right after the offer, to keep the clipboard when its owner goes:
// that one comes before the chord).
void Clipboard::await_taken(double pressed, double limit) {
  std::unique_lock lock(lock_);
  changed_.wait_for(lock, std::chrono::duration<double>(limit), [&] { return taken_at_ >= pressed || closed_; });
}

void Clipboard::on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* args, gpointer data) {
  auto* self = static_cast<Clipboard*>(data);
  GVariant* options = g_variant_get_child_value(args, 0);
  gboolean ours = false;
  g_variant_lookup(options, "session-is-owner", "b", &ours);
  g_variant_unref(options);
  std::lock_guard lock(self->lock_);
  self->owner_ = ours;
}

// An application pastes what we offered: write it into the pipe mutter hands
// us for that transfer.
void Clipboard::on_transfer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                            gpointer data) {
  auto* self = static_cast<Clipboard*>(data);
  const gchar* mime = nullptr;
  guint32 serial = 0;
  g_variant_get(args, "(&su)", &mime, &serial);
  std::string text;
  {
    std::lock_guard lock(self->lock_);
    text = self->offered_;
    self->asked_at_ = now();
  }
  bool ok = false;
  try {
    Reply r = self->session_.call("SelectionWrite", g_variant_new("(u)", serial), G_VARIANT_TYPE("(h)"), true);
    gint32 index = -1;
    g_variant_get(r.v, "(h)", &index);
    if (const int fd = r.fd(index); fd >= 0) {
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ok = done == text.size();
      close(fd);
    }
  } catch (const Error&) {
  }
  try {
    self->session_.call("SelectionWriteDone", g_variant_new("(ub)", serial, ok));
  } catch (const Error&) {
  }
  std::lock_guard lock(self->lock_);
  self->taken_at_ = self->asked_at_;
  self->changed_.notify_all();
}

void Clipboard::on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer data) {
  auto* self = static_cast<Clipboard*>(data);
  std::lock_guard lock(self->lock_);
  self->closed_ = true;
  self->changed_.notify_all();
}

}  // namespace mirevo::platform::gnome
