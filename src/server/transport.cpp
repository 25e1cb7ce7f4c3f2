#include "server/transport.h"
#include <unistd.h>
namespace mirevo::server {
void run_stdio(int in_fd, int) {  // stub
  char buf[4096];
  while (read(in_fd, buf, sizeof buf) > 0) {
  }
}
}  // namespace mirevo::server
