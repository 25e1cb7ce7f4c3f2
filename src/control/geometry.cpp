#include "control/geometry.h"
#include "control/settings.h"
namespace mirevo::control {
namespace {
int _TARGET_W = 1366;
}
void init_settings() { _TARGET_W = static_cast<int>(read_setting("MIREVO_TARGET_W", 1366)); }  // stub
int target_width() { return _TARGET_W; }
void set_target_width(int w) { _TARGET_W = w; }
}  // namespace mirevo::control
