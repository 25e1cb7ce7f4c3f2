#include "server/serve.h"

#include <unistd.h>

#include "server/jsonrpc.h"
#include "server/mcp_session.h"
#include "server/transport.h"
#include "sys/sys.h"

namespace mirevo::server {

Served run_stdio(int in_fd, int out_fd, int wake_fd) {
  // The writer wakes the reader through a pipe of its own when the client
  // stops reading, so the loop does not wait for input that answers nobody.
  int broken[2] = {-1, -1};
  sys::private_pipe(broken);
  LineWriter writer(out_fd, broken[1]);
  start_session([&writer](std::string line) { writer.send(std::move(line)); });
  const LineHandler handler{
      [](std::string_view line) { serve_line(line); },
      // Nothing of the line was kept, so its id is unknown and it may even
      // have been a notification: answer once with id null and go on.
      [&writer] { writer.send(rpc_error_line(kInvalidRequest, "Invalid Request: message longer than 16 MiB")); },
  };
  const Served why =
      read_lines(in_fd, wake_fd, handler, broken[0]) == Ending::Woken ? Served::Woken : Served::EndOfInput;
  end_session();
  for (int fd : broken)
    if (fd >= 0) ::close(fd);
  return why;
}

}  // namespace mirevo::server
