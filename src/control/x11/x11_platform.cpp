// What this platform offers besides the X server itself: how text gets in,
// the clipboard commands, the paste chord and the clock.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "control/platform.h"

namespace mirevo::platform {

bool pastes_text() { return false; }

std::vector<std::string> clipboard_read_argv() { return {"xclip", "-selection", "clipboard", "-o"}; }

std::vector<std::string> clipboard_write_argv() { return {"xclip", "-selection", "clipboard", "-i"}; }

std::vector<control::Key> paste_chord() {
  return {control::Key::named(control::NamedKey::ControlL), control::Key::character(U'v')};
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double s) {
  if (!(s > 0)) return;  // also NaN
  // A day is far beyond any wait of the control layer and keeps the
  // conversion to the clock's integer ticks from overflowing.
  s = std::fmin(s, 86400.0);
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace mirevo::platform
