#include "platform/gnome/gnome_bus.h"

#include <chrono>
#include <optional>

#include "platform/atspi/atspi_bus.h"

namespace mirevo::platform::gnome {
namespace {
constexpr int kCallTimeoutMs = 5000;
}  // namespace

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string object_path(const Reply& r) {
  const gchar* path = nullptr;
  g_variant_get(r.v, "(&o)", &path);
  return path ? path : "";
}

std::string error_text(GError* e) {
  std::string s = e ? e->message : "?";
  if (e) g_error_free(e);
  return s;
}

GDBusConnection* session_bus(std::string& why) {
  const std::optional<std::string> found = atspi::session_bus_address();
  if (!found) {
    why = "세션 버스가 없습니다 (DBUS_SESSION_BUS_ADDRESS)";
    return nullptr;
  }
  const std::string& address = *found;
  struct Outcome {
    GDBusConnection* bus = nullptr;
    GError* error = nullptr;
    bool done = false;
  } out;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        o->bus = g_dbus_connection_new_for_address_finish(result, &o->error);
        o->done = true;
      },
      &out);
  GSource* limit = g_timeout_source_new(static_cast<guint>(kConnectLimit * 1000));
  g_source_set_callback(
      limit,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(limit, context);
  while (!out.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  const bool timed_out = g_cancellable_is_cancelled(cancel);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!out.bus) {
    const std::string error = error_text(out.error);
    why = timed_out ? "세션 버스가 연결을 받고도 " + std::to_string(static_cast<int>(kConnectLimit)) +
                          "초 안에 응답하지 않습니다 (DBUS_SESSION_BUS_ADDRESS)"
                    : "세션 버스에 연결할 수 없습니다: " + error;
    return nullptr;
  }
  return out.bus;
}

Reply call(GDBusConnection* bus, const char* dest, const std::string& path, const char* iface, const char* method,
           GVariant* args, const GVariantType* reply, bool fds) {
  GError* e = nullptr;
  GUnixFDList* out_fds = nullptr;
  GVariant* v = fds ? g_dbus_connection_call_with_unix_fd_list_sync(bus, dest, path.c_str(), iface, method, args,
                                                                    reply, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                                    nullptr, &out_fds, nullptr, &e)
                    : g_dbus_connection_call_sync(bus, dest, path.c_str(), iface, method, args, reply,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
  if (!v) throw Error(std::string("mutter가 ") + method + " 요청을 거부했습니다: " + error_text(e));
  return {v, out_fds};
}

}  // namespace mirevo::platform::gnome
