// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <dispatch/dispatch.h>

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef signed char BOOL;
#define nil nullptr
#define YES ((BOOL)1)
#define NO ((BOOL)0)
typedef CGPoint NSPoint;
typedef CGRect NSRect;
static const NSPoint NSZeroPoint = {0, 0};

// API_AVAILABLE(macos(12.3)) marks what a release introduced, as the SDK's
// macro does for one platform.
#define MIREVO_STANDIN_AVAILABLE_macos(v) __attribute__((availability(macos, introduced = v)))
#define API_AVAILABLE(platform) MIREVO_STANDIN_AVAILABLE_##platform
#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")

@protocol NSObject
- (BOOL)isKindOfClass:(Class _Nonnull)aClass;
@end

__attribute__((objc_root_class))
@interface NSObject <NSObject> {
  Class isa;
}
+ (instancetype)alloc;
- (instancetype)init;
+ (Class _Nonnull)class;
@end

typedef struct {
  unsigned long state;
  id __unsafe_unretained* itemsPtr;
  unsigned long* mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained[])buffer
                                    count:(NSUInteger)len;
@end

#define NS_ENUM(_type, _name) enum _name : _type _name; enum _name : _type

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding { NSUTF8StringEncoding = 4 };

@interface NSString : NSObject
@property(nullable, readonly) const char* UTF8String;
- (BOOL)isEqualToString:(NSString* _Nonnull)aString;
+ (nullable instancetype)stringWithUTF8String:(const char* _Nonnull)nullTerminatedCString;
- (nullable instancetype)initWithBytes:(const void* _Nonnull)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding;
@end

@interface NSData : NSObject
+ (nonnull instancetype)dataWithBytes:(const void* _Nullable)bytes length:(NSUInteger)length;
@property(readonly) const void* _Nonnull bytes;
@property(readonly) NSUInteger length;
@end
typedef NSString* NSErrorDomain;

@interface NSError : NSObject
@property(readonly, copy) NSErrorDomain _Nonnull domain;
@property(readonly) NSInteger code;
@property(readonly, copy) NSString* _Nonnull localizedDescription;
@end

@interface NSValue : NSObject
@property(readonly) const char* _Nonnull objCType;
- (void)getValue:(void* _Nonnull)value size:(NSUInteger)size __attribute__((availability(macos, introduced = 10.13)));
@end

@interface NSNumber : NSValue
+ (NSNumber*)numberWithBool:(BOOL)value;
@property(readonly) NSInteger integerValue;
@property(readonly) BOOL boolValue;
@property(readonly) long long longLongValue;
@end

// Hands a Core Foundation object over to ARC.
id _Nullable CFBridgingRelease(CFTypeRef _Nullable X);

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
+ (instancetype)arrayWithObjects:(const ObjectType[])objects count:(NSUInteger)count;
@property(readonly) NSUInteger count;
@end

@interface NSMutableArray<ObjectType> : NSArray<ObjectType>
+ (nonnull instancetype)array;
- (void)addObject:(ObjectType _Nonnull)anObject;
@end

@interface NSDictionary<KeyType, ObjectType> : NSObject
- (ObjectType _Nullable)objectForKeyedSubscript:(KeyType _Nonnull)key;
+ (instancetype)dictionaryWithObjects:(const ObjectType[])objects
                              forKeys:(const KeyType[])keys
                                count:(NSUInteger)count;
@end
