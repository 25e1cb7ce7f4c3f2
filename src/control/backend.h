// The backend the control layer works through: the one main() made for this
// desktop, or the fake a test hands over.
#pragma once

#include "platform/platform.h"

namespace mirevo::control {

// From now on every control operation goes through `backend`, which must
// outlive its use. Forgets the measured screen geometry. Call before any
// other thread uses the control layer.
void attach(platform::Backend& backend);

// How many times a backend was attached: what was made from the backend
// before (a frame source) belongs to it alone.
unsigned long attachments();

// The attached backend; throws std::logic_error when there is none.
platform::Backend& backend();

}  // namespace mirevo::control
