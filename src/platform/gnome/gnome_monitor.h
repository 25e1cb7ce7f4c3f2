// The primary monitor as mutter's display configuration describes it: the
// connector a stream records, its current mode, its scale.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/platform.h"

namespace mirevo::platform::gnome {

struct Monitor {
  std::string connector;
  PhysicalSize mode;
  double scale = 1;
};

// The primary logical monitor's first connector (the last monitor when none
// is marked primary). Throws Error when mutter names none.
Monitor primary_monitor(GDBusConnection* bus);

}  // namespace mirevo::platform::gnome
