#include "server/catalogue.h"
namespace mirevo::server {
void register_keyboard_tools() {}  // stub
}
