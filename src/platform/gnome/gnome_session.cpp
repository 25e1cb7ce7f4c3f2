#include "platform/gnome/gnome_session.h"

#include <chrono>

namespace mirevo::platform::gnome {

void Session::listen(const char* signal, GDBusSignalCallback handler, gpointer data) {
  wanted_.push_back({signal, handler, data});
}

bool Session::start(std::string& why) {
  bus_ = session_bus(why);
  if (!bus_) return false;
  g_dbus_connection_set_exit_on_close(bus_, false);
  try {
    create();
  } catch (const Error& err) {
    why = err.what();
    return false;
  }
  return true;
}

void Session::create() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, false);

  Reply rd = gnome::call(bus_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession",
                         nullptr, G_VARIANT_TYPE("(o)"));
  rd_path_ = object_path(rd);
  Reply id = gnome::call(bus_, kRemoteDesktop, rd_path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"), G_VARIANT_TYPE("(v)"));
  GVariant* boxed = nullptr;
  g_variant_get(id.v, "(v)", &boxed);
  const std::string session_id = g_variant_get_string(boxed, nullptr);
  g_variant_unref(boxed);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
  Reply sc = gnome::call(bus_, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                         g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"));
  const std::string screencast_path = object_path(sc);

  const Monitor m = monitor();
  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(2));  // as metadata
  Reply stream = gnome::call(bus_, kScreenCast, screencast_path, kScreenCastSession, "RecordMonitor",
                             g_variant_new("(sa{sv})", m.connector.c_str(), &record), G_VARIANT_TYPE("(o)"));
  stream_path_ = object_path(stream);

  // Signals are handed to the main context that is the thread default
  // where they are subscribed: the one the signal thread then runs.
  g_main_context_push_thread_default(context_);
  subscriptions_ = {
      subscribe(stream_path_, kScreenCastStream, "PipeWireStreamAdded", &Session::on_stream_added, this),
      subscribe(rd_path_, kRemoteDesktopSession, "Closed", &Session::on_closed, this),
  };
  for (const Wanted& w : wanted_)
    subscriptions_.push_back(subscribe(rd_path_, kRemoteDesktopSession, w.signal, w.handler, w.data));
  g_main_context_pop_thread_default(context_);
  signals_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });

  call("Start", nullptr);
  std::unique_lock lock(lock_);
  started_ = true;
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return node_ || closed_; });
  if (!node_) throw Error("mutter가 화면 스트림을 시작하지 않았습니다");
}

void Session::end() {
  bool was_started = false;
  {
    std::lock_guard lock(lock_);
    was_started = started_ && !closed_;
    started_ = false;
  }
  // Sent after the releases and not waited for: mutter handles the
  // connection's messages in order, and a busy mutter answers a call only
  // after painting a frame, which would hold the program's ending up. The
  // flush below puts it on the wire; the connection's end would stop the
  // session anyway.
  if (was_started) notify("Stop", nullptr);
}

void Session::end_and_flush() {
  end();
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void Session::stop() {
  end();
  for (guint s : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, s);
  subscriptions_.clear();
  if (loop_) {
    g_main_loop_quit(loop_);
    if (signals_.joinable()) signals_.join();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
  if (context_) g_main_context_unref(context_);
  context_ = nullptr;
  if (bus_) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  bus_ = nullptr;
}

bool Session::open() {
  std::lock_guard lock(lock_);
  return started_ && !closed_;
}

void Session::check_open() {
  if (!open())
    throw Error("GNOME 원격 데스크톱 세션이 끝났습니다. mutter가 아직 실행 중인가요?", ErrorKind::DisplayUnavailable);
}

void Session::notify(const char* method, GVariant* args) {
  g_dbus_connection_call(bus_, kRemoteDesktop, rd_path_.c_str(), kRemoteDesktopSession, method, args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

Reply Session::call(const char* method, GVariant* args, const GVariantType* reply, bool fds) {
  return gnome::call(bus_, kRemoteDesktop, rd_path_, kRemoteDesktopSession, method, args, reply, fds);
}

guint Session::subscribe(const std::string& path, const char* iface, const char* signal,
                         GDBusSignalCallback handler, gpointer data) {
  return g_dbus_connection_signal_subscribe(bus_, nullptr, iface, signal, path.c_str(), nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, handler, data, nullptr);
}

void Session::on_stream_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* args, gpointer data) {
  auto* self = static_cast<Session*>(data);
  guint32 node = 0;
  g_variant_get(args, "(u)", &node);
  std::lock_guard lock(self->lock_);
  self->node_ = node;
  self->changed_.notify_all();
}

void Session::on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
  auto* self = static_cast<Session*>(data);
  std::lock_guard lock(self->lock_);
  self->closed_ = true;
  self->changed_.notify_all();
}

}  // namespace mirevo::platform::gnome
