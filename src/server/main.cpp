// mirevo: an MCP server over stdio that lets an assistant see this desktop
// and work its pointer and keyboard, watched through a loopback dashboard.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/bus.h"
#include "control/backend.h"
#include "platform/guardian.h"
#include "platform/platform.h"
#include "control/screenshot.h"
#include "control/settings.h"
#include "dashboard/dashboard.h"
#include "server/catalogue.h"
#include "server/mcp_session.h"
#include "server/self_check.h"
#include "server/serve.h"
#include "sys/sys.h"

namespace {

constexpr const char* kHelp =
    "mirevo — MCP server that lets an AI assistant see this desktop and work its mouse and keyboard,\n"
    "watched and stopped by the person at the machine through a dashboard on 127.0.0.1.\n"
    "\n"
    "An MCP client (a desktop chat app, a coding agent, an editor) starts it without arguments and\n"
    "talks to it over standard input and output.\n"
    "\n"
    "  mirevo            serve MCP on stdin/stdout (the dashboard's address goes to stderr)\n"
    "  mirevo --check   check whether the tools can work on this desktop\n"
    "  mirevo --version\n"
    "  mirevo --list-tools  print the tools as a client's tools/list sees them (JSON; for packaging)\n"
    "  mirevo --help\n"
    "\n"
    "Settings (environment): MIREVO_PORT (dashboard port, default 8787), MIREVO_TARGET_W (screenshot\n"
    "width, default 1366), MIREVO_MAX_RESULT_BYTES (largest tool result, default 1000000; 0: no limit),\n"
    "MIREVO_EXTRA_TOOLS (tools beyond the eleven: zoom, elements or all, comma-separated; default none).\n";

// Packaging asks the program for its tools (bundle manifests list them), so
// the catalogue stays the one place they are written. The answer is that of
// a session's tools/list, at the newest protocol version, without touching
// the desktop.
int print_tools() {
  using namespace mirevo::server;
  register_all_tools();
  const nlohmann::json init = {{"jsonrpc", "2.0"},
                               {"id", 0},
                               {"method", "initialize"},
                               {"params",
                                {{"protocolVersion", std::string(kProtocolVersions[0])},
                                 {"capabilities", nlohmann::json::object()},
                                 {"clientInfo", {{"name", "mirevo"}, {"version", std::string(kServerVersion)}}}}}};
  (void)handle_mcp_line(init.dump());
  const auto answer = handle_mcp_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  if (!answer) return 1;
  const auto reply = nlohmann::ordered_json::parse(*answer);
  std::printf("%s\n", reply.at("result").dump(2).c_str());
  return 0;
}

// The guardian process (platform/guardian.h): started by the serving process
// with the backend's name and its end of the channel as descriptor 3. The
// signals meant for the serving process (a terminal's, a client's) must not
// end it before the serving process is gone.
int run_guardian(const std::string& backend) {
  using namespace mirevo;
  sys::ignore_endings();
  sys::name_this_thread("mirevo-guardian");
  return platform::guardian::serve(3, [&] { return platform::make_guardian_desk(backend); });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirevo;
  sys::reuse_freed_memory();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--guardian" && argc == 3) return run_guardian(argv[2]);
  if (argc > 2 ||
      (argc == 2 && mode != "--help" && mode != "--version" && mode != "--check" && mode != "--list-tools")) {
    std::fprintf(stderr, "mirevo: unknown arguments; see mirevo --help\n");
    return 2;
  }
  // No client is attached in these: standard output is the person's.
  if (mode == "--help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (mode == "--version") {
    std::printf("mirevo %s\n", std::string(server::kServerVersion).c_str());
    return 0;
  }
  if (mode == "--list-tools") return print_tools();
  if (mode.empty() && isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "mirevo: 이 프로그램은 MCP 서버입니다. MCP 클라이언트가 실행해 표준 입출력으로 대화합니다. "
                 "이 데스크톱에서 쓸 수 있는지는 mirevo --check로, 사용법은 mirevo --help로 확인하세요.\n");
  }
  const int protocol_out = mode.empty() ? sys::take_protocol_stdout() : -1;
#if defined(SIGPIPE)
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::string chosen_because;
  const std::unique_ptr<platform::Backend> backend = platform::make_backend(&chosen_because);
  control::attach(*backend);

  long long port = 0;
  std::string here;
  try {
    control::init_settings();
    here = sys::executable_dir();
    port = control::read_setting("MIREVO_PORT", 8787);
    if (port < 0 || port > 65535)
      throw control::SettingError("MIREVO_PORT=" + std::to_string(port) + ": 포트 번호(0~65535)가 아닙니다");
    const long long max_result = control::read_setting(
        "MIREVO_MAX_RESULT_BYTES", static_cast<long long>(server::kDefaultMaxResultBytes));
    const long long least =
        max_result > 0 ? static_cast<long long>(server::min_max_result_bytes(static_cast<std::size_t>(max_result),
                                                                              control::target_width()))
                       : static_cast<long long>(server::kMinMaxResultBytes);
    if (max_result != 0 && max_result < least)
      throw control::SettingError("MIREVO_MAX_RESULT_BYTES=" + std::to_string(max_result) +
                                  ": 한도는 0(한도 없음)이거나 " + std::to_string(least) +
                                  " 이상이어야 합니다 (도구 목록의 응답과, 단색 화면이라도 너비 " +
                                  std::to_string(control::target_width()) +
                                  "의 스크린샷 응답이 그 안에 들어가야 합니다. MIREVO_TARGET_W가 작으면 이 "
                                  "최솟값도 작아집니다)");
    server::set_max_result_bytes(static_cast<std::size_t>(max_result));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo: %s\n", e.what());
    return 2;
  }

  if (mode == "--check") return server::self_check(*backend, chosen_because, port, here);

  // What the first screenshot needs is made beside the start and the
  // session, not in their way; for the short ids clients start with, its
  // image is the one kept. Not where capturing shows: there the first
  // screenshot is the first capture.
  if (!backend->capturing_shows()) control::prepare_screenshots(server::image_budget("1"));

  // Whatever this process holds is let go of even when it is killed.
  if (backend->needs_guardian()) platform::guardian::start(backend->name());

  server::register_all_tools();
  // A flood of connections to the dashboard must not starve the program of
  // descriptors before the person's stop arrives.
  sys::raise_open_file_limit();

  int chosen = 0;
  try {
    chosen = dashboard::start(port, here, [] { return control::_grab_full().bytes; },
                              {control::_live_frame, control::_live_rows_png});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo: dashboard: %s\n", e.what());
    return 2;
  }
  std::fprintf(stderr,
               "[mirevo] 감시 대시보드: http://127.0.0.1:%d  (브라우저로 열어 실시간 감시/정지)\n",
               chosen);
  std::fflush(stderr);

  bus::log_action("system", "mirevo 시작됨");
  const int endings = sys::catch_endings();
  // Every ending (end of input, a client that stops reading, a signal) halts
  // the running action at its next step and comes back here, where whatever
  // is held is let go: exit status 0, or 128 + the signal's number.
  const int status = backend->run_main([&] {
    if (server::run_stdio(sys::protocol_input(), protocol_out, endings) == server::Served::EndOfInput) return 0;
    return sys::ending_status();
  });
  // Whatever input holds is let go and the spare key codes go back, on this
  // ending as on every other. _Exit then skips static destructors, which the
  // detached dashboard threads must not see run under them.
  try {
    backend->shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo: %s\n", e.what());
  }
  std::fflush(stderr);
  std::_Exit(status);
}
