// Must fail the Objective-C++ check (tests/CMakeLists.txt): it uses a call
// of a newer macOS than the oldest we support, without an @available guard,
// which is an error on a Mac. Never built into anything.
#import <Foundation/Foundation.h>

API_AVAILABLE(macos(99.0))
@interface FromTheFuture : NSObject
+ (void)go;
@end

void use_it() { [FromTheFuture go]; }

// Guarded, the same call passes: only the unguarded one fails.
void use_it_guarded() {
  if (@available(macOS 99.0, *)) [FromTheFuture go];
}
