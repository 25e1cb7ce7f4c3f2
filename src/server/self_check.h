// mirevo --check: whether the tools can work on this desktop, one Korean
// line per item on standard output (no client is attached then).
#pragma once

#include <string>

#include "platform/platform.h"

namespace mirevo::server {

// Prints the items; returns the exit status: 0 when everything a tool needs
// is there, 1 otherwise.
int self_check(platform::Backend& backend, const std::string& chosen_because, long long port, const std::string& here);

}  // namespace mirevo::server
