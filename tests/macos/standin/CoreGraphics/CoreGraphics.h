// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <CoreFoundation/CoreFoundation.h>

typedef double CGFloat;
typedef struct CGPoint { CGFloat x, y; } CGPoint;
typedef struct CGSize { CGFloat width, height; } CGSize;
typedef struct CGRect { CGPoint origin; CGSize size; } CGRect;
typedef uint32_t CGDirectDisplayID;
typedef struct CGDisplayMode* CGDisplayModeRef;
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef struct CGImage* CGImageRef;
typedef struct CGDataProvider* CGDataProviderRef;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGContext* CGContextRef;
typedef uint16_t CGKeyCode;

// Shapes as in Apple's SDK, where a CF_ENUM is a named enum with a fixed
// type and a CF_OPTIONS an integer typedef plus an unnamed enum: arithmetic
// between the two kinds is what clang warns about in C++20
// (-Wdeprecated-anon-enum-enum-conversion), so it has to show here too.
typedef enum CGEventType : uint32_t CGEventType;
enum CGEventType : uint32_t {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
  kCGEventRightMouseDragged = 7,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventOtherMouseDragged = 27,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};
typedef enum CGEventTapPlacement : uint32_t CGEventTapPlacement;
enum CGEventTapPlacement : uint32_t { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };
typedef enum CGEventTapOptions : uint32_t CGEventTapOptions;
enum CGEventTapOptions : uint32_t { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };
typedef uint64_t CGEventMask;
typedef struct __CGEventTapProxy* CGEventTapProxy;
#define CGEventMaskBit(eventType) ((CGEventMask)1 << (eventType))

typedef enum CGMouseButton : uint32_t CGMouseButton;
enum CGMouseButton : uint32_t { kCGMouseButtonLeft = 0, kCGMouseButtonRight = 1, kCGMouseButtonCenter = 2 };
typedef enum CGEventTapLocation : uint32_t CGEventTapLocation;
enum CGEventTapLocation : uint32_t { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
typedef enum CGEventSourceStateID : int32_t CGEventSourceStateID;
enum CGEventSourceStateID : int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};
typedef enum CGScrollEventUnit : uint32_t CGScrollEventUnit;
enum CGScrollEventUnit : uint32_t { kCGScrollEventUnitPixel = 0, kCGScrollEventUnitLine = 1 };
typedef enum CGEventField : uint32_t CGEventField;
enum CGEventField : uint32_t {
  kCGMouseEventClickState = 1,
  kCGMouseEventDeltaX = 4,
  kCGMouseEventDeltaY = 5,
  kCGKeyboardEventKeycode = 9,
  kCGScrollWheelEventDeltaAxis1 = 11,
  kCGScrollWheelEventDeltaAxis2 = 12,
  kCGEventSourceUserData = 42,
  kCGScrollWheelEventFixedPtDeltaAxis1 = 93,
  kCGScrollWheelEventFixedPtDeltaAxis2 = 94,
  kCGScrollWheelEventPointDeltaAxis1 = 96,
  kCGScrollWheelEventPointDeltaAxis2 = 97,
  kCGScrollWheelEventScrollPhase = 99,
  kCGScrollWheelEventMomentumPhase = 123,
};

typedef uint64_t CGEventFlags;
enum : CGEventFlags {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
  kCGEventFlagMaskNumericPad = 0x00200000,
  kCGEventFlagMaskHelp = 0x00400000,
  kCGEventFlagMaskSecondaryFn = 0x00800000,
};

typedef enum CGImageAlphaInfo : uint32_t CGImageAlphaInfo;
enum CGImageAlphaInfo : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
};
typedef enum CGImageByteOrderInfo : uint32_t CGImageByteOrderInfo;
enum CGImageByteOrderInfo : uint32_t {
  kCGImageByteOrderMask = 0x7000,
  kCGImageByteOrderDefault = 0 << 12,
  kCGImageByteOrder16Little = 1 << 12,
  kCGImageByteOrder32Little = 2 << 12,
  kCGImageByteOrder16Big = 3 << 12,
  kCGImageByteOrder32Big = 4 << 12,
};
typedef uint32_t CGBitmapInfo;
enum : CGBitmapInfo {
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderMask = kCGImageByteOrderMask,
  kCGBitmapByteOrder32Little = (uint32_t)kCGImageByteOrder32Little,
  kCGBitmapByteOrder32Big = (uint32_t)kCGImageByteOrder32Big,
};

#ifdef __cplusplus
extern "C" {
#endif
extern const CFStringRef kCGColorSpaceSRGB;
CGPoint CGPointMake(CGFloat x, CGFloat y);
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h);
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef _Nullable dict, CGRect* _Nullable rect);
CGDirectDisplayID CGMainDisplayID(void);
typedef int32_t CGError;
typedef uint32_t CGDisplayChangeSummaryFlags;
enum { kCGDisplayBeginConfigurationFlag = (1 << 0) };
typedef void (*CGDisplayReconfigurationCallBack)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                 void* _Nullable userInfo);
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* _Nullable userInfo);
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* _Nullable userInfo);
CGRect CGDisplayBounds(CGDirectDisplayID display);
CGDisplayModeRef _Nullable CGDisplayCopyDisplayMode(CGDirectDisplayID display);
size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef _Nullable mode);
size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef _Nullable mode);
void CGDisplayModeRelease(CGDisplayModeRef _Nullable mode);
bool CGPreflightScreenCaptureAccess(void) __attribute__((availability(macos, introduced = 10.15)));
bool CGRequestScreenCaptureAccess(void) __attribute__((availability(macos, introduced = 10.15)));
bool CGPreflightPostEventAccess(void) __attribute__((availability(macos, introduced = 10.15)));
bool CGRequestPostEventAccess(void) __attribute__((availability(macos, introduced = 10.15)));
bool CGPreflightListenEventAccess(void) __attribute__((availability(macos, introduced = 10.15)));
bool CGRequestListenEventAccess(void) __attribute__((availability(macos, introduced = 10.15)));
CGEventSourceRef _Nullable CGEventSourceCreate(CGEventSourceStateID state);
void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef _Nonnull source, CFTimeInterval seconds);
CGEventRef _Nullable CGEventCreate(CGEventSourceRef _Nullable source);
CGPoint CGEventGetLocation(CGEventRef _Nullable event);
CGEventRef _Nullable CGEventCreateMouseEvent(CGEventSourceRef _Nullable source, CGEventType mouseType,
                                            CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CGEventRef _Nullable CGEventCreateKeyboardEvent(CGEventSourceRef _Nullable source, CGKeyCode virtualKey, bool keyDown);
CGEventRef _Nullable CGEventCreateScrollWheelEvent2(CGEventSourceRef _Nullable source, CGScrollEventUnit units, uint32_t wheelCount,
                                          int32_t wheel1, int32_t wheel2, int32_t wheel3);
void CGEventSetIntegerValueField(CGEventRef _Nullable event, CGEventField field, int64_t value);
int64_t CGEventGetIntegerValueField(CGEventRef _Nullable event, CGEventField field);
double CGEventGetDoubleValueField(CGEventRef _Nullable event, CGEventField field);
void CGEventSetDoubleValueField(CGEventRef _Nullable event, CGEventField field, double value);
CGEventFlags CGEventGetFlags(CGEventRef _Nullable event);
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);
CGEventRef _Nullable CGEventCreateScrollWheelEvent(CGEventSourceRef _Nullable source, CGScrollEventUnit units,
                                                   uint32_t wheelCount, int32_t wheel1, ...);
void CGEventSourceSetUserData(CGEventSourceRef _Nullable source, int64_t userData);
bool CGEventSourceKeyState(CGEventSourceStateID stateID, CGKeyCode key);
bool CGEventSourceButtonState(CGEventSourceStateID stateID, CGMouseButton button);
typedef CGEventRef _Nullable (*CGEventTapCallBack)(CGEventTapProxy _Nonnull proxy, CGEventType type,
                                                   CGEventRef _Nonnull event, void* _Nullable userInfo);
CFMachPortRef _Nullable CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                                         CGEventMask eventsOfInterest, CGEventTapCallBack _Nonnull callback,
                                         void* _Nullable userInfo);
void CGEventTapEnable(CFMachPortRef _Nonnull tap, bool enable);
void CGEventSetFlags(CGEventRef _Nullable event, CGEventFlags flags);
void CGEventKeyboardSetUnicodeString(CGEventRef _Nullable event, UniCharCount stringLength,
                                     const UniChar* _Nullable unicodeString);
void CGEventPost(CGEventTapLocation tap, CGEventRef _Nullable event);
CGImageRef _Nullable CGImageRetain(CGImageRef _Nullable image);
void CGImageRelease(CGImageRef _Nullable image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
CFDataRef _Nullable CGDataProviderCopyData(CGDataProviderRef _Nullable provider);
CGColorSpaceRef _Nullable CGColorSpaceCreateWithName(CFStringRef _Nullable name);
void CGColorSpaceRelease(CGColorSpaceRef _Nullable space);
CGContextRef _Nullable CGBitmapContextCreate(void* _Nullable data, size_t width, size_t height, size_t bitsPerComponent,
                                             size_t bytesPerRow, CGColorSpaceRef _Nullable space, uint32_t bitmapInfo);
void CGContextDrawImage(CGContextRef _Nullable c, CGRect rect, CGImageRef _Nullable image);
void CGContextRelease(CGContextRef _Nullable c);
#ifdef __cplusplus
}
#endif
