#include "platform/atspi/atspi_bus.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace mirevo::platform::atspi {
namespace {

// A call of an application that hangs must not hang the tool.
constexpr int kCallLimitMs = 1500;

std::mutex _lock;
GDBusConnection* _bus = nullptr;

std::string take_message(GError* err) {
  std::string m = err ? err->message : "?";
  if (err) g_error_free(err);
  return m;
}

[[noreturn]] void unreachable(const std::string& why) {
  throw Error("접근성 버스(AT-SPI)에 연결할 수 없습니다: " + why +
                  ". 스크린샷으로 판단하세요 (접근성 버스는 보통 데스크톱 세션이 at-spi-bus-launcher로 엽니다).",
              ErrorKind::DisplayUnavailable);
}

// The address the session's launcher gives, unless the environment names
// one (as applications themselves read it). Nothing is started where there
// is no session bus.
std::string bus_address() {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env && !std::strstr(env, "autolaunch:")) return env;
  const std::optional<std::string> session_address = session_bus_address();
  if (!session_address)
    unreachable("세션 버스가 없습니다 (DBUS_SESSION_BUS_ADDRESS도 $XDG_RUNTIME_DIR/bus도 없음. 세션 버스를 새로 "
                "띄우지는 않습니다)");
  GError* err = nullptr;
  GDBusConnection* session = g_dbus_connection_new_for_address_sync(
      session_address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!session) unreachable("세션 버스에 연결할 수 없습니다 (" + take_message(err) + ")");
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(kConnectLimit * 1000), nullptr, &err);
  g_dbus_connection_close_sync(session, nullptr, nullptr);
  g_object_unref(session);
  if (!reply) unreachable("세션 버스의 org.a11y.Bus가 답하지 않습니다 (" + take_message(err) + ")");
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string out = address ? address : "";
  g_variant_unref(reply);
  if (out.empty()) unreachable("org.a11y.Bus가 빈 주소를 주었습니다");
  return out;
}

struct Pending {
  std::function<void(GVariant*)> on_reply;
  int* counter;
};

void on_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  --*p->counter;
  if (!reply) return;
  p->on_reply(reply);
  g_variant_unref(reply);
}

}  // namespace

std::optional<std::string> session_bus_address() {
  if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given)
    return std::strstr(given, "autolaunch:") ? std::nullopt : std::optional<std::string>(given);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string path = std::string(runtime) + "/bus";
  if (access(path.c_str(), F_OK) != 0) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

GDBusConnection* bus_connection() {
  std::lock_guard lock(_lock);
  if (_bus && g_dbus_connection_is_closed(_bus)) {
    g_object_unref(_bus);
    _bus = nullptr;
  }
  if (!_bus) {
    const std::string address = bus_address();
    GError* err = nullptr;
    _bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!_bus) unreachable(address + " (" + take_message(err) + ")");
    // The process goes on when the bus goes away.
    g_dbus_connection_set_exit_on_close(_bus, FALSE);
  }
  return G_DBUS_CONNECTION(g_object_ref(_bus));
}

Batch::Batch(GDBusConnection* bus) : bus_(bus), context_(g_main_context_new()) {}

Batch::~Batch() {
  wait();
  g_main_context_unref(context_);
}

void Batch::call(const Ref& to, const char* interface, const char* method, GVariant* params, const char* reply_type,
                 std::function<void(GVariant*)> on_reply) {
  ++pending_;
  // The reply is delivered in the context that was the thread's default
  // when the call was made.
  g_main_context_push_thread_default(context_);
  g_dbus_connection_call(bus_, to.bus.c_str(), to.path.c_str(), interface, method, params,
                         reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kCallLimitMs, nullptr, on_done, new Pending{std::move(on_reply), &pending_});
  g_main_context_pop_thread_default(context_);
}

void Batch::property(const Ref& to, const char* interface, const char* name, std::function<void(GVariant*)> on_value) {
  call(to, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)",
       [on_value = std::move(on_value)](GVariant* reply) {
         GVariant* value = nullptr;
         g_variant_get(reply, "(v)", &value);
         on_value(value);
         g_variant_unref(value);
       });
}

void Batch::wait() {
  while (pending_ > 0) g_main_context_iteration(context_, TRUE);
}

}  // namespace mirevo::platform::atspi
