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
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dashboard/routes.h"
#include "sys/sys.h"

namespace mirevo::dashboard {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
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

// The service's event loop (thread "mirevo-dashboard") and the capture
// worker's (thread "mirevo-capture"). Created once and never destroyed: the
// process may end at any moment while they run.
struct Service {
  asio::io_context loop{1};
  asio::io_context capturer{1};
  // Keeps the capture loop running while it has nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> capture_work = asio::make_work_guard(capturer);
  tcp::acceptor acceptor{loop};
  Site site;
};
Service* _svc = nullptr;

struct Session {
  explicit Session(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
};
using SessionPtr = std::shared_ptr<Session>;

void read_next(const SessionPtr& s);

void linger_close(const SessionPtr& s) {
  beast::error_code ignored;
  s->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  s->stream.expires_after(kLinger);
  s->buffer.clear();
  s->stream.async_read_some(s->buffer.prepare(4096), [s](beast::error_code ec, std::size_t) {
    if (!ec) linger_close(s);  // ends at the client's close or at the deadline
  });
}

void send(const SessionPtr& s, Response res) {
  auto r = std::make_shared<Response>(std::move(res));
  s->stream.expires_after(kWriteDeadline);
  http::async_write(s->stream, *r, [s, r](beast::error_code ec, std::size_t) {
    if (ec) return;
    if (r->need_eof()) return linger_close(s);
    read_next(s);
  });
}

// ---- Captures. A capture and its encoding take tens of milliseconds; on
// the event loop they would hold up every other request, the switches
// included. So they run on one worker thread, one at a time. Requests that
// arrive while a capture runs wait for the next one and then all share it:
// every frame served was taken after its request arrived, and however many
// clients poll, there is never more than one capture in flight or queued.

struct Waiter {
  SessionPtr session;
  Request req;
};
std::vector<Waiter> _waiting;  // loop thread only
bool _capturing = false;       // loop thread only

struct Frame {
  bool ok = false;
  std::string png;
};

void start_capture() {
  _capturing = true;
  auto batch = std::make_shared<std::vector<Waiter>>(std::move(_waiting));
  _waiting.clear();
  asio::post(_svc->capturer, [batch] {
    auto frame = std::make_shared<Frame>();
    try {
      frame->png = _svc->site.capture_png();
      frame->ok = true;
    } catch (...) {
      // Answered with 500 below; the next request tries again.
    }
    asio::post(_svc->loop, [batch, frame] {
      for (auto& w : *batch) {
        send(w.session, frame->ok ? screen_response(w.req, frame->png)
                                  : error_response(w.req, http::status::internal_server_error));
      }
      _capturing = false;
      if (!_waiting.empty()) start_capture();
    });
  });
}

void queue_capture(const SessionPtr& s, Request req) {
  _waiting.push_back({s, std::move(req)});
  if (!_capturing) start_capture();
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
  s->parser.emplace();
  s->parser->header_limit(kHeaderLimit);
  s->parser->body_limit(kBodyLimit);
  s->stream.expires_after(kReadDeadline);
  http::async_read_header(s->stream, s->buffer, *s->parser,
                          [s](beast::error_code ec, std::size_t) { on_header(s, ec); });
}

void accept_next() {
  _svc->acceptor.async_accept([](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      read_next(std::make_shared<Session>(std::move(socket)));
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

int start(long long port, std::string here, std::function<std::string()> capture_png) {
  if (port < 0 || port > 65535)
    throw std::runtime_error("MIREVO_PORT " + std::to_string(port) + " is not a port number (0..65535)");

  auto svc = std::make_unique<Service>();
  auto& acceptor = svc->acceptor;
  const auto lo = asio::ip::address_v4::loopback();
  // Bound and listening here, before the banner names the port: no other
  // process can slip in between. No address reuse: a port in use by
  // anyone, even in TIME_WAIT, sends us to a port the system picks.
  try {
    beast::error_code ec;
    acceptor.open(tcp::v4());
    acceptor.bind({lo, static_cast<unsigned short>(port)}, ec);
    if (ec) {
      acceptor.close();
      acceptor.open(tcp::v4());
      acceptor.bind({lo, 0});
    }
    acceptor.listen(asio::socket_base::max_listen_connections);
    svc->site = {acceptor.local_endpoint().port(), std::move(here), std::move(capture_png)};
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + e.what());
  }

  _svc = svc.release();
  accept_next();
  std::thread(serve, &_svc->capturer, "mirevo-capture").detach();
  std::thread(serve, &_svc->loop, "mirevo-dashboard").detach();
  return _svc->site.port;
}

}  // namespace mirevo::dashboard
