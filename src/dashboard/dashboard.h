// The monitoring dashboard: an HTTP service on 127.0.0.1 on its own thread
// ("mirevo-dashboard"), serving the page, live captures, the control state
// and the pause/stop switches.
#pragma once

#include <functional>
#include <string>

#include "dashboard/routes.h"

namespace mirevo::dashboard {

// Binds the listening socket on 127.0.0.1 at `port`, or at a port the system
// assigns when that bind fails, starts the background thread and returns the
// port really listened on. The page is looked up in `here` (the resource
// directory: HERE/static/index.html); `capture_png` gives a full-size frame;
// `live.next` the next frame of the live view (nothing when the screen is as
// it was at the previous one; `full`: capture everything whatever the
// display reports) and `live.rows_png` rows of its newest frame. All three
// run on a worker thread of the service's own, one at a time. Throws std::runtime_error
// when `port` is outside 0..65535 or no socket can be bound; nothing is
// started then. When listening fails after the bind, says so on stderr and
// returns the port without a service: the MCP side runs on.
//
// The thread is detached and holds nothing the process must clean up, so the
// process may end at any moment while it serves. A failure inside the service
// is reported on stderr; the MCP side never sees it.
int start(long long port, std::string here, std::function<std::string()> capture_png, LiveSource live);

}  // namespace mirevo::dashboard
