// Stand-in (declarations for a syntax check; see ../../README.md).
#pragma once
#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif
kern_return_t IOHIDGetModifierLockState(io_connect_t handle, int selector, bool* _Nonnull state);
kern_return_t IOHIDSetModifierLockState(io_connect_t handle, int selector, bool state);
#ifdef __cplusplus
}
#endif
