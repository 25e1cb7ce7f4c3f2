// What the core needs from the operating system, behind one header: running
// a command, the program's own directory, thread names and the open-file
// limit. The shared code uses only what POSIX.1-2008 and macOS 14 both have;
// what differs lives in one file per OS (linux/, macos/), and CMake builds the
// one for the OS at hand.
#pragma once

#include <cstddef>
#include <initializer_list>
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

// Has the allocator keep memory that a screenshot frees for the next one,
// up to a few frames' worth: a screenshot's file and answer are megabytes,
// and memory handed back and asked for again is faulted in afresh every
// time (on Linux with glibc, whose adaptive limits would otherwise settle
// on just above one answer's size). Called once at start, before threads.
void reuse_freed_memory();

// Maps in the pages of [data, data + size) at once, readable only or also
// writable, without changing a byte: one call where touching them would
// take a fault a page, which on a fresh buffer of megabytes costs more than
// the work done in it. Pages partly in the range are left as they are; a
// system without the call does nothing.
void map_in(const void* data, std::size_t size, bool for_writing);

// Raises the soft limit on open descriptors as far as the system allows, so
// a flood of connections cannot starve the program of descriptors early.
// Returns the soft limit now in force.
long raise_open_file_limit();

// Settles how loopback_peer_uid learns who owns the other end of a loopback
// connection, trying each way on a connection of the program's own made for
// the purpose. Linux asks the kernel's socket table over netlink (inet_diag)
// and, where that is missing (some containers and sandboxes), reads the owner
// column of /proc/net/tcp; macOS looks for the peer among this user's own
// processes. Returns the name of the way taken, or nullopt when none names
// the owner of that connection: loopback_peer_uid then knows no one.
// The test build may narrow the Linux ways with MIREVO_TEST_PEER_WAYS
// ("inet_diag", "proc", comma-separated; "none" for neither), read here.
std::optional<std::string> peer_lookup();

// A TCP connection between two loopback addresses of this machine (IPv4,
// addresses in host byte order): our end and the peer's.
struct LoopbackConnection {
  unsigned local_addr = 0;
  unsigned short local_port = 0;
  unsigned peer_addr = 0;
  unsigned short peer_port = 0;
};

// The user that owns the peer's end of the connection, as far as the system
// vouches for it. nullopt when it cannot tell, and whenever the peer's socket
// is no longer open, established and held by a process: a socket its owner
// closed (orphaned, in TIME_WAIT) is listed with uid 0, as if root's, so
// nothing is known of it. Settles the way first when peer_lookup has not.
std::optional<unsigned> loopback_peer_uid(const LoopbackConnection& c);
// This process's user in loopback_peer_uid's numbers (the uid on POSIX; on
// Windows, where users are SIDs, a number that stands for "this process's
// user", which loopback_peer_uid gives a peer whose token has our SID).
unsigned own_uid();
// The same for several connections at once, in their order: one look at
// the kernel's table where each look is costly (/proc), one search of the
// processes on a Mac. A benchmark may make each look cost more on Linux
// with MIREVO_TEST_PEER_COST_MS (a test switch), to stand in for a costlier
// system.
std::vector<std::optional<unsigned>> loopback_peer_uids(const std::vector<LoopbackConnection>& conns);

// Whether a listening socket sets SO_REUSEADDR, so that a restart gets its
// port back while old connections sit in TIME_WAIT. Linux never lets two
// sockets listen on one port with it; on macOS it means something else and
// stays off.
bool reuse_address_for_listening();

// ---- The program's standard streams and endings (posix_io.cpp; windows/).

// The protocol owns the real standard output: keeps it on a private
// descriptor (returned, not inherited by children) and points descriptor 1 at
// standard error, so no library or child process can ever write into the
// protocol stream. On Windows both standard streams go to binary mode too.
// Exits the program when that cannot be done.
int take_protocol_stdout();

// The descriptor the protocol's input is read from: standard input, or on
// Windows, where it is no pipe that can be waited on (a file, a console,
// Wine's Unix pipes), a pipe that a thread of its own fills from it.
int protocol_input();

// Catches the endings the system announces (SIGTERM, SIGINT, SIGHUP, SIGQUIT;
// on Windows the console's control events) and returns a descriptor that
// becomes readable when one came, or -1. The ending itself is carried out by
// whoever waits on the descriptor; ending_status() then tells 128 + the
// signal's number (Windows: SIGINT for Ctrl+C and Ctrl+Break, SIGTERM for a
// closed console, a log-off or a shutdown).
int catch_endings();
int ending_status();
// For a companion process: those endings and broken pipes do not end it,
// and the terminal's stop signals (SIGTSTP, SIGTTIN, SIGTTOU) do not stop it.
void ignore_endings();

// A pipe whose ends stay in this process (never inherited).
bool private_pipe(int fds[2]);

// Waits until one of `fds` (negative ones skipped) is readable or has
// reached its end; returns its index in `fds`, or -1 when waiting failed.
int wait_readable(std::initializer_list<int> fds);
// Waits until a non-blocking `fd` takes output again.
void wait_writable(int fd);

}  // namespace mirevo::sys
