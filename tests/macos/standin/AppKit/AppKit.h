// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#import <Foundation/Foundation.h>

typedef enum : NSUInteger { NSEventTypeSystemDefined = 14 } NSEventType;
typedef NSUInteger NSEventModifierFlags;

@class NSGraphicsContext;

@interface NSEvent : NSObject
+ (NSEvent*)otherEventWithType:(NSEventType)type
                      location:(NSPoint)location
                 modifierFlags:(NSEventModifierFlags)flags
                     timestamp:(double)time
                  windowNumber:(NSInteger)wNum
                       context:(NSGraphicsContext*)unusedPassNil
                       subtype:(short)subtype
                         data1:(NSInteger)d1
                         data2:(NSInteger)d2;
@property(readonly) CGEventRef CGEvent;
@end
