// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef unsigned char Boolean;
typedef long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef uint8_t UInt8;
typedef int32_t OSStatus;
enum { noErr = 0 };

#ifdef __cplusplus
extern "C" {
#endif
void CFRelease(CFTypeRef cf);
const UInt8* CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);
#ifdef __cplusplus
}
#endif
