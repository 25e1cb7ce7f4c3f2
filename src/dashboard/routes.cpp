#include "dashboard/routes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>


namespace mirevo::dashboard {
namespace {

// The page keeps its script and style inline (one file, no build step), and
// shows frames as blob: URLs. Nothing may frame the dashboard: a framed
// page's buttons could be clicked through an overlay.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' blob: data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Boost 1.74 has its own string_view.
std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The one value of a header that must appear at most once; nullopt when it
// is absent, "\n" (never a valid value) when it is repeated.
std::optional<std::string> single(const Request& req, http::field f) {
  auto [first, last] = req.equal_range(f);
  if (first == last) return std::nullopt;
  if (std::next(first) != last) return std::string("\n");
  return lower(sv(first->value()));
}

// A browser leaves the default port out, so on port 80 the bare names count.
bool names_us(const std::string& host_port, int port) {
  const std::string p = ":" + std::to_string(port);
  if (host_port == "127.0.0.1" + p || host_port == "localhost" + p) return true;
  return port == 80 && (host_port == "127.0.0.1" || host_port == "localhost");
}

Response make(const Request& req, http::status status, std::string_view type, std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
  res.set("Content-Security-Policy", kPolicy);
  res.set("X-Frame-Options", "DENY");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  // Older browsers send no Sec-Fetch-Site; this keeps their <img> and
  // <script> loads from other sites away from the screen and the log.
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response json_state(const Request& req) {
  Response res = make(req, http::status::ok, "application/json", state_json(bus::get_state()));
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response index(const Request& req, const std::string& here) {
  // Read anew on every request: an edited page shows on the next load.
  std::ifstream in(here + "/static/index.html", std::ios::binary);
  if (!in) return error_response(req, http::status::not_found);
  std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read the page");
  Response res = make(req, http::status::ok, "text/html; charset=utf-8", std::move(page));
  res.set(http::field::cache_control, "no-cache");
  return res;
}

Response ctrl(const Request& req) {
  // Whatever cannot be used (empty, not JSON, not an object, no string
  // "action") is an empty object: nothing changes and the state comes back.
  // The parser ends its input at a NUL byte, which no JSON text holds: a
  // body with one is not the JSON it would read.
  const bool has_nul = req.body().find('\0') != std::string::npos;
  const auto body = has_nul ? nlohmann::json() : nlohmann::json::parse(req.body(), nullptr, false);
  if (body.is_object()) {
    const auto it = body.find("action");
    if (it != body.end() && it->is_string()) {
      const auto& action = it->get_ref<const std::string&>();
      if (action == "pause") bus::set_paused(true);
      else if (action == "resume") bus::set_paused(false);
      else if (action == "stop") bus::set_stopped(true);
      else if (action == "clear_stop") bus::set_stopped(false);
    }
  }
  return json_state(req);
}

enum class Route { Index, Screen, Log, Control };

struct RouteEntry {
  std::string_view path;
  http::verb method;
  Route route;
  bool data;  // carries the screen or the switches: same-origin only
};

constexpr RouteEntry kRoutes[] = {
    {"/", http::verb::get, Route::Index, false},
    {"/screen.png", http::verb::get, Route::Screen, true},
    {"/log", http::verb::get, Route::Log, true},
    {"/control", http::verb::post, Route::Control, true},
};

}  // namespace

std::string state_json(const bus::StateSnapshot& s) {
  nlohmann::ordered_json actions = nlohmann::ordered_json::array();
  for (const auto& a : s.actions) {
    nlohmann::ordered_json item;
    item["t"] = a.t;
    item["kind"] = a.kind;
    item["detail"] = a.detail;
    actions.push_back(std::move(item));
  }
  nlohmann::ordered_json j;
  j["paused"] = s.paused;
  j["stopped"] = s.stopped;
  j["actions"] = std::move(actions);
  // A detail cut in the middle of a character must not cost the whole log.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Response error_response(const Request& req, http::status status) {
  Response res = make(req, status, "text/plain; charset=utf-8",
                      std::to_string(static_cast<unsigned>(status)) + " " +
                          std::string(http::obsolete_reason(status)) + "\n");
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response refusal(http::status status) {
  Request none{http::verb::unknown, "", 11};
  Response res = error_response(none, status);
  res.keep_alive(false);
  return res;
}

Response screen_response(const Request& req, const std::string& png, std::optional<FrameTag> tag) {
  Response res = make(req, http::status::ok, "image/png", png);
  res.set(http::field::cache_control, "no-store");
  if (tag) {
    res.set("X-Frame-Id", std::to_string(tag->id));
    if (tag->rows_at) res.set("X-Frame-Rows", std::to_string(*tag->rows_at));
  }
  return res;
}

std::optional<std::uint64_t> live_after(const Request& req) {
  const std::string_view target = sv(req.target());
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!pair.starts_with("after=")) continue;
    const std::string_view v = pair.substr(6);
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), id);
    return ec == std::errc() && end == v.data() + v.size() ? id : 0;
  }
  return std::nullopt;
}

std::optional<Response> answer(const Request& req, const Site& site) {
  const int port = site.port;
  const auto host = single(req, http::field::host);
  if (!host || !names_us(*host, port)) return error_response(req, http::status::forbidden);

  const std::string_view target = sv(req.target());
  const std::string_view path = target.substr(0, target.find('?'));
  const auto at = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                               [&](const RouteEntry& r) { return r.path == path; });
  if (at == std::end(kRoutes)) return error_response(req, http::status::not_found);
  if (req.method() != at->method) {
    Response res = error_response(req, http::status::method_not_allowed);
    res.set(http::field::allow, http::to_string(at->method));
    return res;
  }

  if (at->data) {
    auto [first, last] = req.equal_range("Sec-Fetch-Site");
    for (auto f = first; f != last; ++f) {
      const std::string site = lower(sv(f->value()));
      if (site == "cross-site" || site == "same-site") return error_response(req, http::status::forbidden);
    }
  }
  if (req.method() == http::verb::post) {
    const auto origin = single(req, http::field::origin);
    if (origin && !(origin->starts_with("http://") && names_us(origin->substr(7), port)))
      return error_response(req, http::status::forbidden);
  }

  try {
    switch (at->route) {
      case Route::Index: return index(req, site.here);
      case Route::Screen: return std::nullopt;
      case Route::Log: return json_state(req);
      case Route::Control: return ctrl(req);
    }
  } catch (...) {
    // The peer learns nothing of the failure; the service goes on.
  }
  return error_response(req, http::status::internal_server_error);
}

Response handle(const Request& req, const Site& site) {
  if (auto res = answer(req, site)) return std::move(*res);
  try {
    return screen_response(req, site.capture_png());
  } catch (...) {
    return error_response(req, http::status::internal_server_error);
  }
}

}  // namespace mirevo::dashboard
