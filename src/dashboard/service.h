// Internal to the dashboard: the service object shared by the listener and
// sessions (dashboard.cpp) and the capture batching (frames.cpp). Everything
// here runs on the service's event loop (thread "mirevo-dashboard") unless it
// says otherwise.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "dashboard/routes.h"

namespace mirevo::dashboard {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct Session;
using SessionPtr = std::shared_ptr<Session>;

// Created once and never destroyed: the process may end at any moment while
// its threads run.
struct Service {
  asio::io_context loop{1};
  // The capture worker's loop (thread "mirevo-capture").
  asio::io_context capturer{1};
  asio::executor_work_guard<asio::io_context::executor_type> capture_work = asio::make_work_guard(capturer);
  tcp::acceptor acceptor{loop};
  Site site;
  // Open sessions, least recently active first.
  std::list<std::weak_ptr<Session>> sessions;
  std::size_t max_sessions = 256;
  // No way to learn a peer's owner works here: every loopback connection is
  // served (said on stderr at start).
  bool anyone_on_loopback = false;
};
extern Service* _svc;

struct Session {
  explicit Session(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::list<std::weak_ptr<Session>>::iterator place;  // in _svc->sessions, while listed
  bool listed = false;
  std::shared_ptr<const std::string> sending;          // the frame being written, if any
};

// A frame shared by every response that sends it.
using FramePtr = std::shared_ptr<const std::string>;

// Closes the connection; its pending operations end with an error.
void close_session(const SessionPtr& s);

// Sends a response, then reads the session's next request (or closes).
void send(const SessionPtr& s, Response res);
// The same for a frame, which the response holds by reference.
void send_frame(const SessionPtr& s, const Request& req, FramePtr png, std::optional<FrameTag> tag = {});

// Queues the request for the next capture (frames.cpp); answered with the
// frame, or with 500 when the capture fails.
void queue_capture(const SessionPtr& s, Request req);
// Holds a live-view request until the screen differs from frame `after`, or
// at most kLiveLongest, and answers with the live view's newest frame: only
// the rows that changed since `after` when those are known and few.
void queue_live(const SessionPtr& s, Request req, std::uint64_t after);

}  // namespace mirevo::dashboard
