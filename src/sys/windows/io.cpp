// The program's standard streams and endings on Windows: binary standard
// streams (a text-mode "\n" would become "\r\n" in the protocol), console
// control events for the signals of POSIX, and waiting on pipes, which
// Windows cannot poll, by looking into them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sys/sys.h"

namespace mirevo::sys {
namespace {

int _ending_pipe[2] = {-1, -1};
volatile LONG _ending = 0;

BOOL WINAPI on_control(DWORD event) {
  const LONG sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  if (InterlockedCompareExchange(&_ending, sig, 0) == 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    _write(_ending_pipe[1], &byte, 1);
  }
  // Ctrl+C and Ctrl+Break: handled; the serving thread ends the program.
  // A closed console, a log-off or a shutdown ends the process as soon as
  // this returns: wait here for the serving thread, which lets go of what is
  // held and exits (the system waits some seconds at most).
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

void no_inherit(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  if (h != -1) SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
}

// Bytes waiting in the pipe behind fd: > 0 data, 0 none yet, -1 when it
// has reached its end or is no pipe (a read will not wait for nothing then,
// or must block anyway).
long waiting(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return -1;
  DWORD avail = 0;
  if (!PeekNamedPipe(reinterpret_cast<HANDLE>(h), nullptr, 0, nullptr, &avail, nullptr)) return -1;
  return static_cast<long>(avail);
}

}  // namespace

int take_protocol_stdout() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  std::fflush(stdout);
  const int fd = _dup(1);
  if (fd < 0 || _dup2(2, 1) < 0) {
    std::perror("mirevo: cannot set up standard output");
    std::exit(1);
  }
  no_inherit(fd);
  // Children started later (and Win32 writers) get standard error too.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return fd;
}

int protocol_input() {
  if (waiting(0) >= 0) return 0;
  int relay[2];
  if (!private_pipe(relay)) return 0;
  std::thread([to = relay[1]] {
    name_this_thread("mirevo-input");
    char buf[1 << 16];
    for (;;) {
      const int n = _read(0, buf, sizeof buf);
      if (n <= 0) break;
      for (int at = 0; at < n;) {
        const int put = _write(to, buf + at, static_cast<unsigned>(n - at));
        if (put <= 0) return;
        at += put;
      }
    }
    _close(to);  // the reader sees the end of input
  }).detach();
  return relay[0];
}

int catch_endings() {
  if (!private_pipe(_ending_pipe)) return -1;
  SetConsoleCtrlHandler(on_control, TRUE);
  return _ending_pipe[0];
}

int ending_status() {
  const LONG sig = _ending;
  return 128 + (sig ? static_cast<int>(sig) : 0);
}

void ignore_endings() { SetConsoleCtrlHandler(nullptr, TRUE); }

bool private_pipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) == 0; }

int wait_readable(std::initializer_list<int> fds) {
  // Windows waits on no anonymous pipe: look into each, sleeping a little
  // longer each round up to 10 ms, so an idle session costs next to nothing
  // and a message waits at most that long.
  DWORD nap = 1;
  for (;;) {
    int i = 0;
    for (int fd : fds) {
      if (fd >= 0 && waiting(fd) != 0) return i;
      ++i;
    }
    Sleep(nap);
    if (nap < 10) ++nap;
  }
}

void wait_writable(int) { Sleep(1); }

}  // namespace mirevo::sys
