// Line transport of the MCP connection: newline-delimited messages. Knows
// nothing of JSON-RPC: lines go to a handler, whole lines go out through one
// writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace mirevo::server {

// A message larger than this is refused. Big enough for any text a client
// could sensibly type; small enough that one line cannot exhaust memory.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// Puts whole lines on one descriptor, from any thread: a line is written
// entirely before the next one starts. Waits out a non-blocking descriptor.
class LineWriter {
 public:
  // `wake_fd` (or -1) gets a byte when writing fails, so a reader waiting
  // for input learns that nobody is left to answer.
  explicit LineWriter(int fd, int wake_fd = -1) : fd_(fd), wake_fd_(wake_fd) {}
  // Appends the line end. False once the peer is gone (then always).
  bool send(std::string line);
  bool broken() const { return broken_.load(); }

 private:
  int fd_, wake_fd_;
  std::mutex lock_;
  std::atomic<bool> broken_{false};
};

struct LineHandler {
  std::function<void(std::string_view line)> line;  // without its line end; never blank
  std::function<void()> oversized;                  // a line over kMaxLineBytes went by unread
};

enum class Ending {
  EndOfInput,  // the peer closed its side (or the input became unreadable)
  Woken,       // wake_fd became readable; what woke it is the caller's to know
  WriterGone,  // writer_gone_fd became readable: nobody reads the answers
};

// Reads lines from in_fd until end of input, or until wake_fd or
// writer_gone_fd (either may be -1) is readable. A CR before the LF is
// dropped; a last line without its LF counts.
Ending read_lines(int in_fd, int wake_fd, const LineHandler& handler, int writer_gone_fd = -1);

}  // namespace mirevo::server
