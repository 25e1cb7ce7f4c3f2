// Stand-in (declarations for a syntax check; see README.md): what the
// Darwin C library has beyond, or otherwise than, the Linux one the check
// runs against. Included before anything else.
#pragma once
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>

#ifdef __cplusplus
extern "C" {
#endif
int pthread_main_np(void);
// The program's name, as it was started.
const char* getprogname(void);
// Names a descriptor the child keeps under POSIX_SPAWN_CLOEXEC_DEFAULT.
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int filedes);
// Darwin names only the calling thread: one argument, where glibc takes two.
#define pthread_setname_np mirevo_darwin_pthread_setname_np
int pthread_setname_np(const char* name);
#ifdef __cplusplus
}
#endif

#define F_SETNOSIGPIPE 73
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#ifndef OPEN_MAX
#define OPEN_MAX 10240
#endif
