#include "platform/gnome/gnome_monitor.h"

#include "platform/gnome/gnome_bus.h"

namespace mirevo::platform::gnome {

Monitor primary_monitor(GDBusConnection* bus) {
  Reply r = call(bus, kDisplayConfig, "/org/gnome/Mutter/DisplayConfig", kDisplayConfig, "GetCurrentState", nullptr,
                 G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"));
  Monitor m;
  GVariant* logical = g_variant_get_child_value(r.v, 2);
  for (gsize i = 0, n = g_variant_n_children(logical); i < n && m.connector.empty(); ++i) {
    GVariant* lm = g_variant_get_child_value(logical, i);
    gboolean primary = false;
    double scale = 1;
    g_variant_get_child(lm, 2, "d", &scale);
    g_variant_get_child(lm, 4, "b", &primary);
    GVariant* specs = g_variant_get_child_value(lm, 5);
    if ((primary || i + 1 == n) && g_variant_n_children(specs) > 0) {
      const gchar* connector = nullptr;
      GVariant* spec = g_variant_get_child_value(specs, 0);
      g_variant_get_child(spec, 0, "&s", &connector);
      m.connector = connector ? connector : "";
      m.scale = scale;
      g_variant_unref(spec);
    }
    g_variant_unref(specs);
    g_variant_unref(lm);
  }
  g_variant_unref(logical);
  GVariant* monitors = g_variant_get_child_value(r.v, 1);
  for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
    GVariant* mon = g_variant_get_child_value(monitors, i);
    GVariant* spec = g_variant_get_child_value(mon, 0);
    const gchar* connector = nullptr;
    g_variant_get_child(spec, 0, "&s", &connector);
    if (connector && m.connector == connector) {
      GVariant* modes = g_variant_get_child_value(mon, 1);
      for (gsize j = 0; j < g_variant_n_children(modes); ++j) {
        GVariant* mode = g_variant_get_child_value(modes, j);
        gint32 w = 0, h = 0;
        g_variant_get_child(mode, 1, "i", &w);
        g_variant_get_child(mode, 2, "i", &h);
        GVariant* props = g_variant_get_child_value(mode, 6);
        gboolean current = false;
        if (g_variant_lookup(props, "is-current", "b", &current) && current) m.mode = {w, h};
        g_variant_unref(props);
        g_variant_unref(mode);
      }
      g_variant_unref(modes);
    }
    g_variant_unref(spec);
    g_variant_unref(mon);
  }
  g_variant_unref(monitors);
  if (m.connector.empty() || m.mode.w <= 0)
    throw Error("mutter가 주 모니터를 알려 주지 않습니다", ErrorKind::DisplayUnavailable);
  return m;
}

}  // namespace mirevo::platform::gnome
