// Stand-in (declarations for a syntax check; see ../README.md). Pixel
// buffers are CF types (CVBufferRef), retained and released as such.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>
typedef uint32_t OSType;
enum : OSType { kCVPixelFormatType_32BGRA = 0x42475241 /* 'BGRA' */ };

typedef struct __CVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
typedef CVImageBufferRef CVPixelBufferRef;
typedef int32_t CVReturn;
enum : CVReturn { kCVReturnSuccess = 0 };
typedef uint64_t CVOptionFlags;
typedef CVOptionFlags CVPixelBufferLockFlags;
enum : CVPixelBufferLockFlags { kCVPixelBufferLock_ReadOnly = 0x00000001 };

#ifdef __cplusplus
extern "C" {
#endif
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef _Nonnull pixelBuffer, CVPixelBufferLockFlags lockFlags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef _Nonnull pixelBuffer, CVPixelBufferLockFlags unlockFlags);
void* _Nullable CVPixelBufferGetBaseAddress(CVPixelBufferRef _Nonnull pixelBuffer);
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef _Nonnull pixelBuffer);
size_t CVPixelBufferGetWidth(CVPixelBufferRef _Nonnull pixelBuffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef _Nonnull pixelBuffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef _Nonnull pixelBuffer);
Boolean CVPixelBufferIsPlanar(CVPixelBufferRef _Nonnull pixelBuffer);
CVPixelBufferRef _Nullable CVPixelBufferRetain(CVPixelBufferRef _Nullable texture);
void CVPixelBufferRelease(CVPixelBufferRef _Nullable texture);
#ifdef __cplusplus
}
#endif
