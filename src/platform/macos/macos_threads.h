// The macOS backend's threads: the main thread turns its run loop, which
// serves the main queue; keyboard, input source and event calls hop onto it
// (the system asserts on the main thread for some of them). Every
// Objective-C path on a thread or queue of ours runs in an autorelease pool
// (pooled). Objective-C++ only.
#pragma once

#include <dispatch/dispatch.h>

#include <cstdint>
#include <functional>

namespace mirevo::platform::macos {

// Every event we post carries this in its user-data field, so that the
// event tap of the takeover watch tells ours from the person's.
inline constexpr std::int64_t kOurEvents = 0x6d697265766f;  // "mirevo"

// Runs `fn` in an autorelease pool of its own: our long-lived threads have
// none, and what the system autoreleases there would pile up for hours. A
// failure is carried out of the pool, whose end an exception would skip.
void pooled(const std::function<void()>& fn);

// Runs `fn` on the main queue (served by the main thread's run loop) and
// waits for it; a failure inside comes back out here (no exception may
// cross a block).
void on_main(const std::function<void()>& fn);

// Turns the main thread's run loop for good, serving the main queue.
[[noreturn]] void run_main_loop();

// Waits at most `seconds` for the semaphore; false when it timed out.
bool wait(dispatch_semaphore_t s, double seconds);

// The steady clock, in seconds.
double now_seconds();

}  // namespace mirevo::platform::macos
