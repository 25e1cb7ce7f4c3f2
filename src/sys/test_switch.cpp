// The test build's switches (test_switch.h): read from the environment only where
// MIREVO_TEST_SWITCHES is defined. The core library holds this file without
// it, so the program a user runs has none; the test build's executables link
// a copy compiled with it (CMakeLists.txt), which takes this one's place.
#include <cstdlib>

#include "sys/test_switch.h"

namespace mirevo::sys {

const char* test_switch(const char* name) {
#if defined(MIREVO_TEST_SWITCHES)
  return std::getenv(name);
#else
  (void)name;
  return nullptr;
#endif
}

}  // namespace mirevo::sys
