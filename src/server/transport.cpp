#include "server/transport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/jsonrpc.h"
#include "server/mcp_session.h"

namespace mirevo::server {
namespace {

// A message larger than this is refused. Big enough for any text a client
// could sensibly type; small enough that one line cannot exhaust memory.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// The parent may hand us non-blocking descriptors; wait instead of spinning.
void wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// False when the peer is gone (or the descriptor unusable): nobody is left
// to answer, so the loop ends.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(fd, POLLOUT);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r") == std::string_view::npos;
}

class LineReader {
 public:
  explicit LineReader(int out_fd) : out_fd_(out_fd) {}

  // Takes a chunk of input; false when answering failed.
  bool feed(const char* p, const char* end) {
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
      if (!nl) return true;
      p = nl + 1;
      if (!finish()) return false;
    }
    return true;
  }

  // End of input: a last line without its newline still counts.
  void close() {
    if (discarding_ || !line_.empty()) finish();
  }

 private:
  bool finish() {
    bool ok = true;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (discarding_ || line_.size() > kMaxLineBytes) {
      // Nothing of the line was kept, so its id is unknown and it may even
      // have been a notification: answer once with id null and go on.
      ok = send(rpc_error_line(kInvalidRequest, "Invalid Request: message longer than 16 MiB"));
    } else if (!is_blank(line_)) {  // blank lines between messages carry nothing to answer
      if (auto answer = handle_mcp_line(line_)) ok = send(std::move(*answer));
    }
    discarding_ = false;
    line_.clear();
    if (line_.capacity() > (1u << 20)) std::string().swap(line_);  // don't hold on to a huge buffer
    return ok;
  }

  bool send(std::string answer) {
    answer += '\n';
    return write_all(out_fd_, answer);
  }

  int out_fd_;
  std::string line_;
  bool discarding_ = false;
};

}  // namespace

void run_stdio(int in_fd, int out_fd) {
  LineReader reader(out_fd);
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = read(in_fd, buf.data(), buf.size());
    if (n > 0) {
      if (!reader.feed(buf.data(), buf.data() + n)) return;
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(in_fd, POLLIN);
    } else if (errno != EINTR) {
      break;  // an unreadable input ends the session like end of input
    }
  }
  reader.close();
}

}  // namespace mirevo::server
