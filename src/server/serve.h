// The MCP connection over standard input and output: the line transport and
// the live session put together.
#pragma once

namespace mirevo::server {

enum class Served {
  EndOfInput,  // the client closed our input, or nobody reads our answers
  Woken,       // wake_fd became readable (a signal, say)
};

// Serves lines from in_fd, answering on out_fd, until end of input, until
// writing fails, or until wake_fd (or -1) becomes readable; then ends the
// session (end_session) and returns why.
Served run_stdio(int in_fd, int out_fd, int wake_fd = -1);

}  // namespace mirevo::server
