// The dashboard's answers, apart from any socket: a parsed request in, a
// response out. Safe to call from any thread (the control state locks for
// itself, the site is fixed before the service starts, captures use their
// own context).
//
// Only this machine's own dashboard page may use the service: a request must
// name us in Host (a DNS-rebound name does not), a POST from a page of
// another origin is refused, and browsers' Sec-Fetch-Site keeps other sites
// from reading the screen or the log. Clients that send no Origin and no
// Sec-Fetch-* (curl, scripts) are served.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "control/screenshot.h"

namespace mirevo::dashboard {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Limits armed on every request parser. The control body is a tiny JSON
// object; headers get room for the cookies that every localhost service on
// this machine shares.
inline constexpr std::size_t kBodyLimit = 4 * 1024;
inline constexpr std::size_t kHeaderLimit = 16 * 1024;

// The live view's frames (see dashboard::start): the next one, and rows of
// the newest one as a PNG of their own.
struct LiveSource {
  std::function<std::optional<control::LiveFrame>(bool full)> next;
  std::function<std::string(int y0, int y1)> rows_png;
};

// What the routes serve from: the port the service listens on (requests must
// name it), the resource directory (the page is here/static/index.html, read
// anew for every request), the capture that gives a full-size PNG and the
// live view.
struct Site {
  int port = 0;
  std::string here;
  std::function<std::string()> capture_png;
  LiveSource live;
};

// Every check and every route but the capture itself. Returns nothing for a
// GET "/screen.png" that passed the checks: the caller captures and answers
// with screen_response, or with error_response 500 when the capture fails.
// A route that throws is answered with 500; nothing escapes.
std::optional<Response> answer(const Request& req, const Site& site);

// The live view's numbering of a frame: its id (X-Frame-Id) and, for a
// frame that holds only the rows that changed, the first of them
// (X-Frame-Rows).
struct FrameTag {
  std::uint64_t id = 0;
  std::optional<int> rows_at;
};

// A frame, tagged when it belongs to the live view.
Response screen_response(const Request& req, const std::string& png, std::optional<FrameTag> tag = {});

// For GET "/screen.png?after=<id>", the live view: the id of the frame the
// page shows (0 when the value is not a number). Nothing for a plain capture.
std::optional<std::uint64_t> live_after(const Request& req);

// A short plain-text answer carrying the same protective headers as every
// other response.
Response error_response(const Request& req, http::status status);
// The same for a request that could not be parsed (no request to answer).
Response refusal(http::status status);

// answer(), capturing right here when asked to. The service itself captures
// off its event loop instead.
Response handle(const Request& req, const Site& site);

// The state format of "/log" and "/control": {"paused","stopped","actions"}
// in that order, each action {"t","kind","detail"}.
std::string state_json(const bus::StateSnapshot& s);

}  // namespace mirevo::dashboard
