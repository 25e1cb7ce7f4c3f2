// Stand-in (declarations for a syntax check; see README.md): what the
// Darwin C library has beyond the Linux one the check runs against.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
int pthread_main_np(void);
#ifdef __cplusplus
}
#endif
