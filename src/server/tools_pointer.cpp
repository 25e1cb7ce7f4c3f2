#include "server/catalogue.h"
namespace mirevo::server {
void register_pointer_tools() {}  // stub
void register_scroll_tool() {}    // stub
}
