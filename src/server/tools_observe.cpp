#include "server/catalogue.h"
namespace mirevo::server {
void register_observe_tools() {}  // stub
}
