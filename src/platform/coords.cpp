#include "platform/coords.h"

namespace mirevo {

std::string format_point(ImagePoint p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

}  // namespace mirevo
