// Stand-in (declarations for a syntax check; see ../README.md): Darwin's
// extended attributes, which take a position and options where Linux's
// do not.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options);
#ifdef __cplusplus
}
#endif
