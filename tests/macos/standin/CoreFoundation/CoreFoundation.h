// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef unsigned char Boolean;
typedef long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef uint32_t CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef uint8_t UInt8;
typedef int32_t OSStatus;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef unsigned long CFOptionFlags;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;
typedef CFStringRef CFRunLoopMode;
typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFRunLoopTimerContext;
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);
enum { noErr = 0 };
typedef struct __CFMachPort* CFMachPortRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef unsigned long CFTypeID;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
} CFArrayCallBacks;
typedef enum CFNumberType : CFIndex CFNumberType;
enum CFNumberType : CFIndex { kCFNumberDoubleType = 13 };
// A constant string, as the compiler makes them for Apple targets.
#define CFSTR(s) ((CFStringRef)__builtin___CFStringMakeConstantString("" s ""))

#ifdef __cplusplus
extern "C" {
#endif
void CFRelease(CFTypeRef _Nonnull cf);
CFTypeRef _Nonnull CFRetain(CFTypeRef _Nonnull cf);
Boolean CFEqual(CFTypeRef _Nonnull cf1, CFTypeRef _Nonnull cf2);
Boolean CFBooleanGetValue(CFBooleanRef _Nonnull boolean);
Boolean CFStringGetCString(CFStringRef _Nonnull theString, char* _Nonnull buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
extern const CFRunLoopMode _Nonnull kCFRunLoopCommonModes;
extern const CFAllocatorRef _Nullable kCFAllocatorDefault;
CFRunLoopRef _Nonnull CFRunLoopGetMain(void);
CFRunLoopRef _Nonnull CFRunLoopGetCurrent(void);
void CFRunLoopRun(void);
extern const CFRunLoopMode _Nonnull kCFRunLoopDefaultMode;
typedef int32_t CFRunLoopRunResult;
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode _Nonnull mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CFRunLoopTimerRef _Nullable CFRunLoopTimerCreate(CFAllocatorRef _Nullable allocator, CFAbsoluteTime fireDate,
                                                 CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                                 CFRunLoopTimerCallBack _Nullable callout,
                                                 CFRunLoopTimerContext* _Nullable context);
void CFRunLoopAddTimer(CFRunLoopRef _Nonnull rl, CFRunLoopTimerRef _Nonnull timer, CFRunLoopMode _Nonnull mode);
CFRunLoopSourceRef _Nullable CFMachPortCreateRunLoopSource(CFAllocatorRef _Nullable allocator,
                                                           CFMachPortRef _Nullable port, CFIndex order);
void CFMachPortInvalidate(CFMachPortRef _Nonnull port);
void CFRunLoopAddSource(CFRunLoopRef _Nonnull rl, CFRunLoopSourceRef _Nonnull source, CFRunLoopMode _Nonnull mode);
const UInt8* CFDataGetBytePtr(CFDataRef data);
CFTypeID CFGetTypeID(CFTypeRef _Nonnull cf);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
CFArrayRef _Nullable CFArrayCreate(CFAllocatorRef _Nullable allocator, const void* _Nullable* _Nullable values,
                                   CFIndex numValues, const CFArrayCallBacks* _Nullable callBacks);
CFIndex CFArrayGetCount(CFArrayRef _Nonnull theArray);
const void* _Nullable CFArrayGetValueAtIndex(CFArrayRef _Nonnull theArray, CFIndex idx);
Boolean CFNumberGetValue(CFNumberRef _Nonnull number, CFNumberType theType, void* _Nonnull valuePtr);
CFIndex CFStringGetLength(CFStringRef _Nonnull theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFIndex CFDataGetLength(CFDataRef data);
typedef CFTypeRef CFPropertyListRef;
CFPropertyListRef _Nullable CFPreferencesCopyAppValue(CFStringRef _Nonnull key, CFStringRef _Nonnull applicationID);
#ifdef __cplusplus
}
#endif
