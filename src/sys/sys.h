// What the core needs from the operating system, behind one header: running
// a command, the program's own directory, thread names and the open-file
// limit. The shared code uses only what POSIX.1-2008 and macOS 14 both have;
// what differs lives in one file per OS (linux/, macos/), and CMake builds the
// one for the OS at hand.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirevo::sys {

struct Command {
  std::vector<std::string> argv;  // looked up on PATH; no shell
  // Written to its standard input, which then closes; absent: /dev/null.
  std::optional<std::string> input;
  // Standard output and error captured; otherwise both go to /dev/null, so a
  // command that leaves a process behind (xclip stays as the selection
  // owner) holds none of our descriptors.
  bool capture = true;
  double limit_seconds = 3;
};

struct Outcome {
  enum class Status { Finished, NotStarted, TimedOut, Failed } status = Status::NotStarted;
  int exit_status = -1;  // as from waitpid, when Finished
  std::string out, err;  // when captured
};

// Runs the command in a process group of its own with every descriptor of
// ours above 2 closed in it, waits at most its limit on the real clock, and
// on time-out kills the whole group. Never throws for the command's sake.
Outcome run(const Command& command);

// A companion process: this program again with `args`, in a process group
// of its own (the signals a terminal sends the program's group do not reach
// it), its input from /dev/null, its output and errors to our stderr, and no
// descriptor of ours but one end of a new stream socket, which it finds as
// descriptor 3. `channel` gets the other end (close-on-exec). Returns the
// companion's process id, or -1 with nothing started.
long start_companion(const std::vector<std::string>& args, int& channel);

// The directory that holds the running executable (never the working
// directory). Throws std::runtime_error when it cannot be found.
std::string executable_dir();

// Names the calling thread as ps and debuggers show it; the OS may keep only
// the first 15 bytes (Linux).
void name_this_thread(const char* name);

// Raises the soft limit on open descriptors as far as the system allows, so
// a flood of connections cannot starve the program of descriptors early.
// Returns the soft limit now in force.
long raise_open_file_limit();

// The user that owns the other end of a TCP connection between two loopback
// addresses of this machine (IPv4, host byte order), from the kernel's socket
// table; nullopt when the system cannot tell. Linux asks inet_diag over
// netlink; macOS looks for the peer among this user's own processes, so there
// it knows this user alone.
std::optional<unsigned> loopback_peer_uid(unsigned local_addr, unsigned short local_port, unsigned peer_addr,
                                          unsigned short peer_port);

// Whether a listening socket sets SO_REUSEADDR, so that a restart gets its
// port back while old connections sit in TIME_WAIT. Linux never lets two
// sockets listen on one port with it; on macOS it means something else and
// stays off.
bool reuse_address_for_listening();

}  // namespace mirevo::sys
