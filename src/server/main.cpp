// mirevo: an MCP server over stdio that lets an assistant see this desktop
// and work its pointer and keyboard, watched through a loopback dashboard.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "bus/bus.h"
#include "control/geometry.h"
#include "control/platform.h"
#include "control/settings.h"
#include "dashboard/dashboard.h"
#include "server/catalogue.h"
#include "server/mcp_session.h"
#include "server/transport.h"

namespace {

// The protocol owns the real standard output. Keep it on a private
// descriptor and point descriptor 1 at stderr, so no library, X error
// printer or child process can ever write into the protocol stream.
int take_protocol_stdout() {
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("mirevo: cannot set up standard output");
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main() {
  using namespace mirevo;
  const int protocol_out = take_protocol_stdout();
  std::signal(SIGPIPE, SIG_IGN);
  platform::init();

  long long port = 0;
  try {
    control::init_settings();
    dashboard::init();
    port = control::read_setting("MIREVO_PORT", 8787);
    const long long max_result = control::read_setting(
        "MIREVO_MAX_RESULT_BYTES", static_cast<long long>(server::kDefaultMaxResultBytes));
    if (max_result < 0)
      throw control::SettingError("MIREVO_MAX_RESULT_BYTES=" + std::to_string(max_result) +
                                  ": the limit cannot be negative (0 means no limit)");
    server::set_max_result_bytes(static_cast<std::size_t>(max_result));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo: %s\n", e.what());
    return 2;
  }

  server::register_all_tools();

  int chosen = 0;
  try {
    chosen = dashboard::start(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo: dashboard: %s\n", e.what());
    return 2;
  }
  std::fprintf(stderr,
               "[mirevo] 감시 대시보드: http://127.0.0.1:%d  (브라우저로 열어 실시간 감시/정지)\n",
               chosen);
  std::fflush(stderr);

  bus::log_action("system", "mirevo 시작됨");
  server::run_stdio(STDIN_FILENO, protocol_out);
  // _Exit skips atexit handlers (the dashboard thread is detached and must
  // not see statics destroyed under it), so whatever input holds and the
  // spare key codes it remapped are given back here.
  try {
    platform::release_all();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo: %s\n", e.what());
  }
  std::fflush(stderr);
  std::_Exit(0);
}
