// What the guardian's two halves share besides the public interface
// (platform/guardian.h): the record's bytes on the wire, and the running
// guardian process as each OS starts and watches it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/guardian.h"

namespace mirevo::platform::guardian {

constexpr std::size_t kRecordBytes = 16;

void encode(const Record& r, unsigned char out[kRecordBytes]);
Record decode(const unsigned char in[kRecordBytes]);

// Applies every whole record at the front of buf[0, have) to `held` and
// moves what is left of a partial one to the front. Returns its length.
std::size_t apply_records(Held& held, unsigned char* buf, std::size_t have);

// One running guardian process (the same binary, `--guardian <backend>`).
// The hand-over never waits for the guardian: a guardian that does not read
// (stopped, starved, hung) must not hold up an action or an ending.
class Companion {
 public:
  virtual ~Companion() = default;
  virtual long pid() const = 0;
  // Hands one record's bytes over at once: what the guardian's side cannot
  // take now waits here, in order, and goes out from wait_end(). Nothing is
  // kept once the guardian is ended. A guardian that went away is noticed by
  // whoever waits in wait_end().
  virtual void send(const unsigned char* data, std::size_t n) = 0;
  // How many bytes wait for the guardian to take them.
  virtual std::size_t waiting() = 0;
  // Waits until the guardian has ended, however it went, and reaps it:
  // true. False once bytes have waited `unread_seconds` without the guardian
  // taking any of them. One thread waits here while others send.
  virtual bool wait_end(double unread_seconds) = 0;
  // Ends the guardian (SIGKILL, TerminateProcess) unless it was reaped; the
  // thread in wait_end() then sees its end.
  virtual void end() = 0;
};

// Starts a guardian for `backend`; nullptr, with why in `why`, when it
// could not be started.
std::unique_ptr<Companion> start_companion(const std::string& backend, std::string& why);

}  // namespace mirevo::platform::guardian
