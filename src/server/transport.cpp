#include "server/transport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sys/sys.h"

namespace mirevo::server {
namespace {

constexpr std::size_t kWritePiece = 64 * 1024;

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

class Framer {
 public:
  explicit Framer(const LineHandler& h) : h_(h) {}

  void feed(const char* p, const char* end) {
    while (p < end) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl : end;
      if (!discarding_) {
        const auto take = static_cast<std::size_t>(stop - p);
        // One byte of slack for the CR of a CRLF ending.
        if (line_.size() + take > kMaxLineBytes + 1) {
          discarding_ = true;
          std::string().swap(line_);
        } else {
          line_.append(p, take);
        }
      }
      if (!nl) return;
      p = nl + 1;
      finish();
    }
  }

  // End of input: a last line without its newline still counts.
  void close() {
    if (discarding_ || !line_.empty()) finish();
  }

 private:
  void finish() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (discarding_ || line_.size() > kMaxLineBytes) {
      h_.oversized();
    } else if (!is_blank(line_)) {  // blank lines between messages carry nothing
      h_.line(line_);
    }
    discarding_ = false;
    line_.clear();
    if (line_.capacity() > (1u << 20)) std::string().swap(line_);  // don't hold on to a huge buffer
  }

  const LineHandler& h_;
  std::string line_;
  bool discarding_ = false;
};

}  // namespace

bool LineWriter::send(std::string line) {
  line += '\n';
  std::lock_guard lock(lock_);
  if (broken_) return false;
  std::string_view data = line;
  while (!data.empty()) {
    // A megabyte screenshot in pieces: the reader copies out the first while
    // the next goes in, instead of waiting for a full pipe.
    const ssize_t n = write(fd_, data.data(), std::min(data.size(), kWritePiece));
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The parent may hand us non-blocking descriptors; wait instead of spinning.
      sys::wait_writable(fd_);
    } else if (errno != EINTR) {
      broken_ = true;
      if (wake_fd_ >= 0) {
        const char byte = 0;
        (void)!write(wake_fd_, &byte, 1);
      }
      return false;
    }
  }
  return true;
}

Ending read_lines(int in_fd, int wake_fd, const LineHandler& handler, int writer_gone_fd) {
  Framer framer(handler);
  std::vector<char> buf(1 << 16);
  for (;;) {
    const int ready = sys::wait_readable({wake_fd, writer_gone_fd, in_fd});
    if (ready < 0) break;
    if (ready == 0) return Ending::Woken;
    if (ready == 1) return Ending::WriterGone;
    const ssize_t n = read(in_fd, buf.data(), buf.size());
    if (n > 0) {
      framer.feed(buf.data(), buf.data() + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // an unreadable input ends the session like end of input
    }
  }
  framer.close();
  return Ending::EndOfInput;
}

}  // namespace mirevo::server
