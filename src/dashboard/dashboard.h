// The monitoring dashboard: an HTTP service on 127.0.0.1 on its own thread
// ("mirevo-dashboard"), serving the page, live captures, the control state
// and the pause/stop switches.
#pragma once

#include <string>

namespace mirevo::dashboard {

// Fixes HERE, the resource directory (the executable's own directory).
void init();
const std::string& here();

// Binds the listening socket on 127.0.0.1 at `port`, or at a port the system
// assigns when that bind fails, starts the background thread and returns the
// port really listened on. Throws std::runtime_error when `port` is outside
// 0..65535 or no socket can be had; nothing is started then.
int start(long long port = 8787);

}  // namespace mirevo::dashboard
