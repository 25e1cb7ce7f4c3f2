// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <stdint.h>

typedef unsigned int mach_port_t;
typedef int kern_return_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef kern_return_t IOReturn;
typedef struct __CFDictionary* CFMutableDictionaryRef;
enum { KERN_SUCCESS = 0 };

#ifdef __cplusplus
extern "C" {
#endif
extern mach_port_t mach_task_self_;
#define mach_task_self() mach_task_self_
extern const mach_port_t kIOMainPortDefault API_AVAILABLE(macos(12.0));
CFMutableDictionaryRef _Nullable IOServiceMatching(const char* _Nonnull name);
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef _Nullable matching);
kern_return_t IOServiceOpen(io_service_t service, mach_port_t owningTask, uint32_t type, io_connect_t* _Nonnull connect);
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOObjectRelease(io_object_t object);
#ifdef __cplusplus
}
#endif
