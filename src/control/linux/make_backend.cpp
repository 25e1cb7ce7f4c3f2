// Linux: the backend for this desktop, chosen at run time. Today X11 is the
// one; a Wayland session is told apart by the X11 backend itself (through
// XWayland) and refused with a message that says so.
#include "control/platform.h"
#include "control/x11/x11_backend.h"

namespace mirevo::platform {

std::unique_ptr<Backend> make_backend() { return x11::make_backend(); }

}  // namespace mirevo::platform
