// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <CoreGraphics/CoreGraphics.h>

typedef const struct __AXUIElement* AXUIElementRef;
typedef const struct __AXValue* AXValueRef;
typedef enum AXError : int32_t AXError;
enum AXError : int32_t { kAXErrorSuccess = 0, kAXErrorFailure = -25200, kAXErrorNoValue = -25212 };
typedef enum AXValueType : UInt32 AXValueType;
enum AXValueType : UInt32 {
  kAXValueTypeCGPoint = 1,
  kAXValueTypeCGSize = 2,
  kAXValueTypeCGRect = 3,
  kAXValueTypeCFRange = 4,
  kAXValueTypeAXError = 5,
  kAXValueTypeIllegal = 0,
};
typedef UInt32 AXCopyMultipleAttributeOptions;
enum { kAXCopyMultipleAttributeOptionStopOnError = 0x1 };

// Attribute names (strings, as the SDK defines them).
#define kAXRoleAttribute CFSTR("AXRole")
#define kAXSubroleAttribute CFSTR("AXSubrole")
#define kAXTitleAttribute CFSTR("AXTitle")
#define kAXDescriptionAttribute CFSTR("AXDescription")
#define kAXValueAttribute CFSTR("AXValue")
#define kAXPositionAttribute CFSTR("AXPosition")
#define kAXSizeAttribute CFSTR("AXSize")
#define kAXEnabledAttribute CFSTR("AXEnabled")
#define kAXFocusedAttribute CFSTR("AXFocused")
#define kAXSelectedAttribute CFSTR("AXSelected")
#define kAXChildrenAttribute CFSTR("AXChildren")
#define kAXWindowsAttribute CFSTR("AXWindows")
#define kAXFocusedWindowAttribute CFSTR("AXFocusedWindow")
#define kAXFocusedApplicationAttribute CFSTR("AXFocusedApplication")

#ifdef __cplusplus
extern "C" {
#endif
extern const CFStringRef kAXTrustedCheckOptionPrompt;
AXUIElementRef _Nonnull AXUIElementCreateSystemWide(void);
AXError AXUIElementCopyAttributeValue(AXUIElementRef _Nonnull element, CFStringRef _Nonnull attribute,
                                      CFTypeRef _Nullable* _Nonnull value);
AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef _Nonnull element, CFArrayRef _Nonnull attributes,
                                               AXCopyMultipleAttributeOptions options,
                                               CFArrayRef _Nullable* _Nonnull values);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef _Nonnull element, float timeoutInSeconds);
CFTypeID AXUIElementGetTypeID(void);
CFTypeID AXValueGetTypeID(void);
AXValueType AXValueGetType(AXValueRef _Nonnull value);
Boolean AXValueGetValue(AXValueRef _Nonnull value, AXValueType theType, void* _Nonnull valuePtr);
Boolean AXIsProcessTrusted(void);
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
#ifdef __cplusplus
}
#endif
