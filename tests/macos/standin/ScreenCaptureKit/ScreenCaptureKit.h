// Stand-in (declarations for a syntax check; see ../README.md).
#pragma once
#import <CoreVideo/CoreVideo.h>
#import <Foundation/Foundation.h>

@interface SCDisplay : NSObject
@property(readonly) CGDirectDisplayID displayID;
@property(readonly) NSInteger width;
@property(readonly) NSInteger height;
@end

@interface SCWindow : NSObject
@end

@interface SCShareableContent : NSObject
+ (void)getShareableContentWithCompletionHandler:(void (^)(SCShareableContent* content, NSError* error))handler;
@property(readonly) NSArray<SCDisplay*>* displays;
@end

@interface SCContentFilter : NSObject
- (instancetype)initWithDisplay:(SCDisplay*)display excludingWindows:(NSArray<SCWindow*>*)excluded;
@property(readonly) CGRect contentRect API_AVAILABLE(macos(14.0));
@property(readonly) float pointPixelScale API_AVAILABLE(macos(14.0));
@end

@interface SCStreamConfiguration : NSObject
@property size_t width;
@property size_t height;
@property OSType pixelFormat;
@property CFStringRef colorSpaceName;
@property BOOL showsCursor;
@end

API_AVAILABLE(macos(14.0))
@interface SCScreenshotManager : NSObject
+ (void)captureImageWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)config
             completionHandler:(void (^)(CGImageRef sampleBuffer, NSError* error))handler;
@end
