// Who is on the other end of each new connection, learned on a thread of its
// own ("mirevo-owners"): the system may take a while to say (a Mac searches
// every process of the user for the peer's socket), and meanwhile the
// dashboard's thread keeps serving the connections it already has, so the
// person's stop goes through whatever else arrives.
#pragma once

#include <functional>
#include <vector>

#include "dashboard/service.h"

namespace mirevo::dashboard {

// Called on the dashboard's loop with the connections handed over and, for
// each, whether its peer is this desktop's user (or root).
using OwnersLearned = std::function<void(std::vector<tcp::socket>, std::vector<bool>)>;

// Starts the thread; `learned` gets every answer. Once, before look_up.
void start_owner_lookups(OwnersLearned learned);

// Hands new connections over. Everything waiting is asked about in one look
// when the thread comes to it. The dashboard's thread only.
void look_up(std::vector<tcp::socket> arrived);

}  // namespace mirevo::dashboard
