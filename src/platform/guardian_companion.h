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
class Companion {
 public:
  virtual ~Companion() = default;
  virtual long pid() const = 0;
  // Writes one record's bytes. A guardian that went away is noticed by
  // whoever waits in wait_end().
  virtual void send(const unsigned char* data, std::size_t n) = 0;
  // Blocks until the guardian has ended, however it went, and reaps it.
  // One thread waits here while others send.
  virtual void wait_end() = 0;
};

// Starts a guardian for `backend`; nullptr, with why in `why`, when it
// could not be started.
std::unique_ptr<Companion> start_companion(const std::string& backend, std::string& why);

}  // namespace mirevo::platform::guardian
