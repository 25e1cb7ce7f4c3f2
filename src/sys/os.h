// Internal to sys/: the primitives that differ between operating systems,
// defined once per OS (linux/os.cpp, macos/os.cpp).
#pragma once

#include <spawn.h>

#include <string>

namespace mirevo::sys::os {

// A pipe whose ends close on exec.
bool pipe_cloexec(int fds[2]);

// A channel to a child's standard input: fds[0] for the child, fds[1] ours,
// non-blocking, whose writes fail with EPIPE instead of raising SIGPIPE.
bool input_channel(int fds[2]);
// Writes what it can without blocking and without SIGPIPE; as write(2).
long write_some(int fd, const char* data, unsigned long n);

// Makes the spawn close every descriptor from `from` up in the child (those
// the file actions set up stay).
void close_others_in_child(posix_spawn_file_actions_t& actions, short& flags, int from = 3);

// The path that runs this very program again.
std::string own_executable();

}  // namespace mirevo::sys::os
