#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <pthread.h>

#include <chrono>
#include <exception>

#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {
namespace {

// A run loop returns at once when it has nothing to wait for: a timer that
// never fires keeps the main thread's waiting for the main queue.
void keep_alive(CFRunLoopTimerRef, void*) {}

}  // namespace

void pooled(const std::function<void()>& fn) {
  std::exception_ptr failure;
  @autoreleasepool {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void on_main(const std::function<void()>& fn) {
  if (pthread_main_np()) return pooled(fn);
  __block std::exception_ptr failure;
  const std::function<void()>* job = &fn;
  dispatch_sync(dispatch_get_main_queue(), ^{
    try {
      pooled(*job);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

void run_main_loop() {
  CFRunLoopTimerRef timer =
      CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1e9, 1e9, 0, 0, keep_alive, nullptr);
  if (timer) CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  for (;;) CFRunLoopRun();
}

bool wait(dispatch_semaphore_t s, double seconds) {
  return dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC))) == 0;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace mirevo::platform::macos
