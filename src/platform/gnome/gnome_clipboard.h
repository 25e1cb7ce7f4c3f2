// The remote-desktop session's own clipboard: this backend offers text on it
// and serves the transfers applications ask for, and reads what others
// offer. No command and no display connection of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gnome/gnome_session.h"

namespace mirevo::platform::gnome {

class Clipboard {
 public:
  // Listens to the session's clipboard signals: before the session starts.
  explicit Clipboard(Session& session);
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Once the session has started.
  void enable();
  // The clipboard's text; nullopt when it holds none or it does not come
  // within three seconds.
  std::optional<std::string> read();
  // Offers `text`; false when mutter refuses.
  bool write(const std::string& text);
  // Returns once an application has asked for the offer since `pressed`
  // (now()'s clock), the session has closed, or `limit` seconds have passed.
  void await_taken(double pressed, double limit);

 private:
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* args, gpointer data);
  static void on_transfer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                          gpointer data);
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data);

  Session& session_;
  std::mutex lock_;  // everything below; the signal thread writes it
  std::condition_variable changed_;
  std::string offered_;  // what our offer gives
  bool owner_ = false;   // whether the clipboard is ours
  double asked_at_ = 0, taken_at_ = 0;  // when the last transfer was asked for; when one asked then was served
  bool closed_ = false;
};

}  // namespace mirevo::platform::gnome
