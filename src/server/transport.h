// Line transport of the MCP connection: newline-delimited JSON-RPC messages
// read from in_fd, answers written to out_fd. Lines over the size limit are
// refused without being buffered whole. Returns at end of input.
#pragma once

namespace mirevo::server {

void run_stdio(int in_fd, int out_fd);

}  // namespace mirevo::server
