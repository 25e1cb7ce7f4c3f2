// mutter's remote-desktop session and the screen-cast session linked to it,
// held on one session-bus connection for the life of the process: mutter
// ends a session when the connection that made it goes away, so nothing it
// holds outlives us, however the process ends. Signals arrive on a thread of
// their own, with its own main context.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_monitor.h"

namespace mirevo::platform::gnome {

class Session {
 public:
  Session() = default;
  ~Session() { stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A handler for a signal of the remote-desktop session, called on the
  // signal thread. Only before start(); they end with stop().
  void listen(const char* signal, GDBusSignalCallback handler, gpointer data);

  // Connects and starts both sessions with a stream of the primary monitor;
  // false with `why` when that fails.
  bool start(std::string& why);
  // Asks mutter to end the session, without waiting. Once.
  void end();
  // end(), with the request on the wire before it returns; the signal
  // thread and the connection stay, for threads that may still use them.
  void end_and_flush();
  // end(), then ends the signal thread and the connection. Safe to call
  // twice.
  void stop();

  // Started and not closed by mutter.
  bool open();
  // Throws DisplayUnavailable unless open().
  void check_open();

  GDBusConnection* bus() const { return bus_; }
  // The stream's PipeWire node and object path; valid once started.
  std::uint32_t node() const { return node_.value_or(0); }
  const std::string& stream_path() const { return stream_path_; }
  Monitor monitor() { return primary_monitor(bus_); }

  // A method of the remote-desktop session sent without waiting for the
  // answer: mutter's main loop may be busy painting, and a wait per event
  // would hold input up by a frame each. The connection keeps such calls in
  // order, before any later call.
  void notify(const char* method, GVariant* args);
  // A method of the remote-desktop session, waiting for the answer.
  Reply call(const char* method, GVariant* args, const GVariantType* reply = nullptr, bool fds = false);

 private:
  struct Wanted {
    const char* signal;
    GDBusSignalCallback handler;
    gpointer data;
  };
  void create();
  guint subscribe(const std::string& path, const char* iface, const char* signal, GDBusSignalCallback handler,
                  gpointer data);
  static void on_stream_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* args, gpointer data);
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data);

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread signals_;
  std::vector<Wanted> wanted_;
  std::vector<guint> subscriptions_;
  std::string rd_path_, stream_path_;

  std::mutex lock_;  // the three below; the signal thread writes them
  std::condition_variable changed_;
  std::optional<std::uint32_t> node_;
  bool started_ = false, closed_ = false;
};

}  // namespace mirevo::platform::gnome
