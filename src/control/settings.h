// Settings read once from the environment at start.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirevo::control {

struct SettingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A decimal whole number with an optional sign and optional white space
// around it. Anything else, the empty text included, throws SettingError
// naming `name`. Values beyond 64 bits are refused, not wrapped.
long long parse_whole_number(std::string_view name, std::string_view text);

// The variable's value parsed as above, or `fallback` when it is absent.
long long read_setting(const char* name, long long fallback);

// Reads the control layer's settings: MIREVO_TARGET_W (default 1366), the
// width screenshots are scaled down to. Throws SettingError when the value is
// not a whole number or not positive (a width of zero or below would divide
// by zero in the mapping). Call once at start.
void init_settings();
int target_width();

// Tools beyond the eleven, each turned on by name in MIREVO_EXTRA_TOOLS (a
// comma-separated list of "zoom", "elements" or "all"; absent or empty:
// none). Read by init_settings.
enum class ExtraTool : unsigned { Zoom = 1, Elements = 2 };
// The set the list names, as a mask of ExtraTool values. Throws SettingError
// for a name it does not know.
unsigned parse_extra_tools(std::string_view text);
bool extra_tool(ExtraTool tool);
void set_extra_tools(unsigned mask);  // tests
void set_target_width(int w);  // tests

}  // namespace mirevo::control
