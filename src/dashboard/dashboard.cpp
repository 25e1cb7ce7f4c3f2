#include "dashboard/dashboard.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dashboard/routes.h"
#include "dashboard/service.h"
#include "sys/sys.h"

namespace mirevo::dashboard {

Service* _svc = nullptr;

namespace {

using namespace std::chrono_literals;

// A request must arrive whole within this time from its first byte (or from
// the end of the previous answer on a kept-alive connection); a client that
// dawdles is closed. A frame of a few megabytes gets longer to go out.
constexpr auto kReadDeadline = 10s;
constexpr auto kWriteDeadline = 30s;
// After refusing a request whose body we will not read, keep reading and
// dropping for a moment so the refusal reaches the client before our close
// turns into a reset.
constexpr auto kLinger = 1s;

void read_next(const SessionPtr& s);

// The session was active just now: it moves to the back of the eviction line.
void touch(const SessionPtr& s) {
  if (s->listed) _svc->sessions.splice(_svc->sessions.end(), _svc->sessions, s->place);
}

void linger_close(const SessionPtr& s) {
  beast::error_code ignored;
  s->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  s->stream.expires_after(kLinger);
  s->buffer.clear();
  s->stream.async_read_some(s->buffer.prepare(4096), [s](beast::error_code ec, std::size_t) {
    if (!ec) linger_close(s);  // ends at the client's close or at the deadline
  });
}


// ---- Requests.

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

void on_read_error(const SessionPtr& s, const beast::error_code& ec) {
  // The limits are checked against Content-Length before any of the body is
  // read, so an oversized body is refused unread.
  if (ec == http::error::body_limit) return send(s, refusal(http::status::payload_too_large));
  if (ec == http::error::header_limit)
    return send(s, refusal(http::status::request_header_fields_too_large));
  if (is_parse_error(ec)) return send(s, refusal(http::status::bad_request));
  // Closed, reset or timed out: the session simply ends.
}

void on_request(const SessionPtr& s, const beast::error_code& ec) {
  if (ec) return on_read_error(s, ec);
  Request req = s->parser->release();
  if (auto res = answer(req, _svc->site)) return send(s, std::move(*res));
  if (const auto after = live_after(req)) return queue_live(s, std::move(req), *after);
  queue_capture(s, std::move(req));
}

void read_body(const SessionPtr& s) {
  if (s->parser->is_done()) return on_request(s, {});
  http::async_read(s->stream, s->buffer, *s->parser,
                   [s](beast::error_code ec, std::size_t) { on_request(s, ec); });
}

void on_header(const SessionPtr& s, const beast::error_code& ec) {
  if (ec) return on_read_error(s, ec);
  // curl holds back a body of more than a kilobyte until it is told to go
  // on; the limits have already passed the declared length.
  const auto& req = s->parser->get();
  if (!s->parser->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
    auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(s->stream, *cont, [s, cont](beast::error_code wec, std::size_t) {
      if (!wec) read_body(s);
    });
    return;
  }
  read_body(s);
}

void read_next(const SessionPtr& s) {
  touch(s);
  s->parser.emplace();
  s->parser->header_limit(kHeaderLimit);
  s->parser->body_limit(kBodyLimit);
  s->stream.expires_after(kReadDeadline);
  http::async_read_header(s->stream, s->buffer, *s->parser,
                          [s](beast::error_code ec, std::size_t) { on_header(s, ec); });
}

// Only the desktop's own user (or root) may watch the screen or touch the
// switches; the kernel knows who owns the other end of a loopback connection.
// A connection whose owner it cannot vouch for (the peer closed before we
// asked, say) is refused. Where the system has no way to tell at all, every
// loopback connection is served, as was said on stderr at start. Answers for
// each of `sockets`, learned in one look where a look is costly.
std::vector<bool> same_user(const std::vector<tcp::socket>& sockets) {
  std::vector<bool> ok(sockets.size(), _svc->anyone_on_loopback);
  if (_svc->anyone_on_loopback) return ok;
  std::vector<sys::LoopbackConnection> asked;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    beast::error_code ec;
    const auto local = sockets[i].local_endpoint(ec);
    if (ec) continue;
    const auto peer = sockets[i].remote_endpoint(ec);
    if (ec || !peer.address().is_v4()) continue;
    asked.push_back({local.address().to_v4().to_uint(), local.port(), peer.address().to_v4().to_uint(), peer.port()});
    which.push_back(i);
  }
  const auto owners = sys::loopback_peer_uids(asked);
  for (std::size_t k = 0; k < which.size(); ++k)
    ok[which[k]] = owners[k] && (*owners[k] == sys::own_uid() || *owners[k] == 0);
  return ok;
}

// At the cap, the session that has been quiet longest makes room: a flood of
// idle or slow connections cannot lock the person out.
void admit(const SessionPtr& s) {
  for (auto it = _svc->sessions.begin(); it != _svc->sessions.end();) {
    if (it->expired()) {
      it = _svc->sessions.erase(it);
    } else {
      ++it;
    }
  }
  if (_svc->sessions.size() >= _svc->max_sessions)
    if (auto oldest = _svc->sessions.front().lock()) close_session(oldest);
  s->place = _svc->sessions.insert(_svc->sessions.end(), s);
  s->listed = true;
}

// Connections already waiting behind the one accepted are taken along, up
// to this many, and their owners learned together.
constexpr std::size_t kAcceptBatch = 64;

void accept_next() {
  _svc->acceptor.async_accept([](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      std::vector<tcp::socket> arrived;
      arrived.push_back(std::move(socket));
      while (arrived.size() < kAcceptBatch) {
        beast::error_code more;
        tcp::socket next = _svc->acceptor.accept(more);  // the acceptor does not block
        if (more) break;
        arrived.push_back(std::move(next));
      }
      const std::vector<bool> allowed = same_user(arrived);
      for (std::size_t i = 0; i < arrived.size(); ++i) {
        auto s = std::make_shared<Session>(std::move(arrived[i]));
        admit(s);
        if (allowed[i]) {
          read_next(s);
        } else {
          // Refused before a byte is read: no capture, no change.
          send(s, refusal(http::status::forbidden));
        }
      }
      return accept_next();
    }
    // Out of descriptors or the like: wait a little instead of spinning.
    auto timer = std::make_shared<asio::steady_timer>(_svc->loop, 100ms);
    timer->async_wait([timer](beast::error_code) { accept_next(); });
  });
}

// Thread entry. A failure escaping a handler ends only that handler's
// connection: it is reported and the loop goes on serving the rest.
void serve(asio::io_context* ioc, const char* name) {
  // Linux keeps 15 bytes of a thread name; "mirevo-dashboard" shows as
  // "mirevo-dashboar" in ps and /proc.
  sys::name_this_thread(name);
  for (;;) {
    try {
      ioc->run();
      std::fprintf(stderr, "mirevo: %s: the service has ended\n", name);
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mirevo: %s: %s\n", name, e.what());
    } catch (...) {
      std::fprintf(stderr, "mirevo: %s: unknown failure\n", name);
    }
  }
}

}  // namespace

void close_session(const SessionPtr& s) {
  beast::error_code ignored;
  s->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  s->stream.socket().close(ignored);
  if (s->listed) {
    _svc->sessions.erase(s->place);
    s->listed = false;
  }
}

void send(const SessionPtr& s, Response res) {
  touch(s);
  auto r = std::make_shared<Response>(std::move(res));
  s->stream.expires_after(kWriteDeadline);
  http::async_write(s->stream, *r, [s, r](beast::error_code ec, std::size_t) {
    if (ec) return;
    if (r->need_eof()) return linger_close(s);
    read_next(s);
  });
}

void send_frame(const SessionPtr& s, const Request& req, FramePtr png, std::optional<FrameTag> tag) {
  touch(s);
  // The headers of the route's own answer around the shared bytes.
  Response base = screen_response(req, {}, tag);
  using FrameResponse = http::response<http::span_body<const char>>;
  auto r = std::make_shared<FrameResponse>(std::move(base.base()));
  r->body() = {png->data(), png->size()};
  r->prepare_payload();
  s->sending = std::move(png);
  s->stream.expires_after(kWriteDeadline);
  http::async_write(s->stream, *r, [s, r](beast::error_code ec, std::size_t) {
    s->sending.reset();
    if (ec) return;
    if (r->need_eof()) return linger_close(s);
    read_next(s);
  });
}

int start(long long port, std::string here, std::function<std::string()> capture_png, LiveSource live) {
  if (port < 0 || port > 65535)
    throw std::runtime_error("MIREVO_PORT " + std::to_string(port) + " is not a port number (0..65535)");

  auto svc = std::make_unique<Service>();
  auto& acceptor = svc->acceptor;
  const auto lo = asio::ip::address_v4::loopback();
  // Bound here, before the banner names the port: no other process can slip
  // in between. A port someone else uses sends us to one the system picks.
  try {
    beast::error_code ec;
    acceptor.open(tcp::v4());
    if (sys::reuse_address_for_listening()) acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind({lo, static_cast<unsigned short>(port)}, ec);
    if (ec) {
      acceptor.close();
      acceptor.open(tcp::v4());
      acceptor.bind({lo, 0});
    }
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("cannot bind on 127.0.0.1: ") + e.what());
  }
  svc->site = {acceptor.local_endpoint().port(), std::move(here), std::move(capture_png), std::move(live)};
  // Connections take descriptors; leave room for everything else.
  const long files = sys::raise_open_file_limit();
  if (files > 0) svc->max_sessions = static_cast<std::size_t>(std::clamp<long>((files - 64) / 2, 16, 256));
  try {
    acceptor.listen(asio::socket_base::max_listen_connections);
    acceptor.non_blocking(true);
  } catch (const std::system_error& e) {
    // No dashboard, but the MCP side runs on.
    std::fprintf(stderr, "mirevo: dashboard: cannot listen on 127.0.0.1:%d: %s\n", svc->site.port, e.what());
    const int chosen = svc->site.port;
    svc.release();  // never destroyed, like a running service
    return chosen;
  }

  if (const auto way = sys::peer_lookup(); !way) {
    svc->anyone_on_loopback = true;
    std::fprintf(stderr,
                 "mirevo: 대시보드: 이 시스템에서는 연결한 쪽의 사용자를 알아낼 수 없습니다 (inet_diag도 "
                 "/proc/net/tcp도 쓸 수 없음). 이 컴퓨터의 다른 사용자도 127.0.0.1:%d의 대시보드로 화면을 보고 "
                 "정지를 풀 수 있습니다.\n",
                 svc->site.port);
    std::fflush(stderr);
  }

  _svc = svc.release();
  accept_next();
  std::thread(serve, &_svc->capturer, "mirevo-capture").detach();
  std::thread(serve, &_svc->loop, "mirevo-dashboard").detach();
  return _svc->site.port;
}

}  // namespace mirevo::dashboard
