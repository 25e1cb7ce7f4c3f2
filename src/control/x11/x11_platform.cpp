// stub
#include "control/platform.h"
namespace mirevo::platform {
void init() {}
Capture capture_primary() { throw Error("not yet"); }
LogicalSize logical_screen_size() { throw Error("not yet"); }
LogicalPoint pointer_position() { throw Error("not yet"); }
void pointer_warp(double, double) { throw Error("not yet"); }
void button_event(Button, bool) { throw Error("not yet"); }
void wheel(int) { throw Error("not yet"); }
void key_event(control::Key, bool) { throw Error("not yet"); }
void type_character(char32_t) { throw Error("not yet"); }
void release_all() {}
std::vector<std::string> clipboard_read_argv() { return {"xclip", "-selection", "clipboard", "-o"}; }
std::vector<std::string> clipboard_write_argv() { return {"xclip", "-selection", "clipboard", "-i"}; }
std::vector<control::Key> paste_chord() { return {}; }
double monotonic_seconds() { return 0; }
void sleep_seconds(double) {}
}  // namespace mirevo::platform
