// The test build's switches, apart from sys.h so that code which includes
// Xlib (whose macros clash with sys.h) can read them too.
#pragma once

namespace mirevo::sys {

// A switch that only the test build reads from the environment (a test
// narrowing a fallback, a benchmark standing in for a slower system): its
// value there; nullptr when unset, and always in the program a user runs,
// so nothing a user's environment sets can turn a check off. Test switches
// are named MIREVO_TEST_*.
const char* test_switch(const char* name);

}  // namespace mirevo::sys
