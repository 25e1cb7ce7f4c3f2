#include "platform/gnome/gnome_focus.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirevo::platform::gnome {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr unsigned kStateActive = 1;  // AT-SPI's ATSPI_STATE_ACTIVE
// A hung application must not hold up typing: each question gets this long,
// all of them together a second.
constexpr int kCallTimeoutMs = 250;
constexpr int kStartTimeoutMs = 1000;
constexpr double kBudget = 1.0;
constexpr double kRetry = 0.1;

using Ref = std::pair<std::string, std::string>;  // bus name, object path

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

GVariant* ask(GDBusConnection* bus, const std::string& name, const std::string& path, const char* iface,
              const char* method, GVariant* args, const char* type, bool start = false) {
  return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(type),
                                     start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     start ? kStartTimeoutMs : kCallTimeoutMs, nullptr, nullptr);
}

// `start`: the registry, which a desktop shell keeps running but a bare
// compositor may not have started yet; toolkits that find none wait for it
// (Qt) instead of starting it themselves (GTK does).
std::vector<Ref> children(GDBusConnection* bus, const Ref& of, bool start = false) {
  std::vector<Ref> out;
  GVariant* r = ask(bus, of.first, of.second, kAccessible, "GetChildren", nullptr, "(a(so))", start);
  if (!r) return out;
  GVariantIter* it = nullptr;
  const gchar *name = nullptr, *path = nullptr;
  g_variant_get(r, "(a(so))", &it);
  while (g_variant_iter_next(it, "(&s&o)", &name, &path)) out.emplace_back(name, path);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

bool active(GDBusConnection* bus, const Ref& window) {
  GVariant* r = ask(bus, window.first, window.second, kAccessible, "GetState", nullptr, "(au)");
  if (!r) return false;
  GVariantIter* it = nullptr;
  guint32 first = 0;
  g_variant_get(r, "(au)", &it);
  g_variant_iter_next(it, "u", &first);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return first & (1u << kStateActive);
}

std::string toolkit(GDBusConnection* bus, const std::string& app) {
  GVariant* r = ask(bus, app, kRoot, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.a11y.atspi.Application", "ToolkitName"), "(v)");
  if (!r) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string name = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
  g_variant_unref(v);
  g_variant_unref(r);
  return name;
}

}  // namespace

FocusProbe::~FocusProbe() {
  if (bus_) g_object_unref(bus_);
}

bool FocusProbe::connect() {
  if (bus_ && g_dbus_connection_is_closed(bus_)) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  if (bus_) return true;
  // The accessibility bus has an address of its own, handed out on the
  // session bus (and started there on first demand).
  GVariant* r = g_dbus_connection_call_sync(session_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                            nullptr);
  if (!r) return false;
  const gchar* address = nullptr;
  g_variant_get(r, "(&s)", &address);
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_variant_unref(r);
  if (!bus_) return false;
  g_dbus_connection_set_exit_on_close(bus_, false);
  return true;
}

void FocusProbe::start() {
  // Not waited for: the registry starts while the session does.
  if (connect())
    g_dbus_connection_call(bus_, "org.a11y.atspi.Registry", kRoot, kAccessible, "GetChildren", nullptr,
                           G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, kStartTimeoutMs, nullptr, nullptr,
                           nullptr);
}

std::string FocusProbe::focused_toolkit() {
  if (!connect()) return "";
  // A window that has just opened may not be on the bus yet, or not yet
  // active there: asked again a few times before the answer is "none".
  const double deadline = now() + kBudget;
  for (;;) {
    for (const Ref& app : children(bus_, {"org.a11y.atspi.Registry", kRoot}, true)) {
      for (const Ref& window : children(bus_, app)) {
        if (now() > deadline) return "";
        if (active(bus_, window)) return toolkit(bus_, app.first);
      }
    }
    if (now() + kRetry > deadline) return "";
    std::this_thread::sleep_for(std::chrono::duration<double>(kRetry));
  }
}

}  // namespace mirevo::platform::gnome
