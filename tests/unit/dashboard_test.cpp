// The dashboard's request handling without sockets: checks, routes, the
// state format and the switches, against the fake backend.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "bus/bus.h"
#include "control/backend.h"
#include "platform/fake/fake.h"
#include "control/screenshot.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "decoded_png.h"

using namespace mirevo;
using dashboard::http::field;
using dashboard::http::status;
using dashboard::http::verb;

namespace {

constexpr int kPort = 8787;

// The fake desktop of the running test, fresh for every SetUp, and the site
// the routes serve: kPort, the test's resource directory, captures from the
// desktop.
std::unique_ptr<fake::Backend> desk;
dashboard::Site site;

std::string capture_png() { return control::_grab_full().bytes; }

dashboard::Request request(verb method, std::string target, std::string body = "") {
  dashboard::Request req{method, target, 11};
  req.set(field::host, "127.0.0.1:" + std::to_string(kPort));
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

dashboard::Response post_control(std::string body) {
  return dashboard::handle(request(verb::post, "/control", std::move(body)), site);
}

std::string header(const dashboard::Response& res, std::string_view name) {
  auto v = res[boost::beast::string_view(name.data(), name.size())];
  return std::string(v.data(), v.size());
}

nlohmann::ordered_json body_json(const dashboard::Response& res) {
  return nlohmann::ordered_json::parse(res.body());
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    bus::reset();
    desk = std::make_unique<fake::Backend>();
    control::attach(*desk);
    dir_ = std::filesystem::temp_directory_path() /
           ("mirevo-dash-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "static");
    site = {kPort, dir_.string(), capture_png, {control::_live_frame, control::_live_rows_png}};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write_page(const std::string& text) { std::ofstream(dir_ / "static" / "index.html") << text; }

  std::filesystem::path dir_;
};

}  // namespace

TEST_F(Dashboard, StateFormatKeepsMemberOrderAndFractionalTime) {
  bus::log_action("click", "left (683,426)");
  bus::set_stopped(true);
  const auto res = dashboard::handle(request(verb::get, "/log"), site);
  ASSERT_EQ(res.result(), status::ok);
  EXPECT_EQ(header(res, "Content-Type"), "application/json");

  const auto j = body_json(res);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"paused", "stopped", "actions"}));
  EXPECT_EQ(j["paused"], false);
  EXPECT_EQ(j["stopped"], true);
  ASSERT_EQ(j["actions"].size(), 2u);
  for (const auto& a : j["actions"]) {
    std::vector<std::string> ak;
    for (const auto& [k, v] : a.items()) ak.push_back(k);
    EXPECT_EQ(ak, (std::vector<std::string>{"t", "kind", "detail"}));
    EXPECT_TRUE(a["t"].is_number_float());
  }
  EXPECT_EQ(j["actions"][0]["detail"], "left (683,426)");
  EXPECT_EQ(j["actions"][1]["detail"], "정지(킬 스위치)");

  // A whole-second time still reads as a number with a fraction.
  bus::StateSnapshot s;
  s.actions.push_back({1700000000.0, "system", "x"});
  EXPECT_NE(dashboard::state_json(s).find("\"t\":1700000000.0"), std::string::npos);
}

TEST_F(Dashboard, StateFormatSurvivesBrokenUtf8InADetail) {
  bus::log_action("type", std::string("abc\xE2\x82", 5));
  const auto j = body_json(dashboard::handle(request(verb::get, "/log"), site));
  EXPECT_EQ(j["actions"][0]["detail"].get<std::string>().substr(0, 3), "abc");
}

TEST_F(Dashboard, ControlAppliesTheFourActionsExactly) {
  struct Case {
    const char* action;
    bool paused, stopped;
    const char* logged;
  } cases[] = {
      {"pause", true, false, "일시정지"},
      {"stop", true, true, "정지(킬 스위치)"},
      {"resume", false, true, "재개"},
      {"clear_stop", false, false, "정지 해제"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const auto res = post_control(nlohmann::json{{"action", c.action}}.dump());
    ASSERT_EQ(res.result(), status::ok);
    const auto j = body_json(res);
    EXPECT_EQ(j["paused"], c.paused);
    EXPECT_EQ(j["stopped"], c.stopped);
    EXPECT_EQ(j["actions"].back()["kind"], "system");
    EXPECT_EQ(j["actions"].back()["detail"], c.logged);
  }
}

TEST_F(Dashboard, ControlPauseTwiceLogsTwice) {
  post_control(R"({"action":"pause"})");
  const auto j = body_json(post_control(R"({"action":"pause"})"));
  EXPECT_EQ(j["paused"], true);
  ASSERT_EQ(j["actions"].size(), 2u);
  EXPECT_EQ(j["actions"][0]["detail"], "일시정지");
  EXPECT_EQ(j["actions"][1]["detail"], "일시정지");
}

TEST_F(Dashboard, ControlIgnoresWhatItCannotUse) {
  bus::log_action("system", "mirevo 시작됨");
  const auto before = dashboard::state_json(bus::get_state());
  for (const char* body : {"", "   ", "not json", "{", R"({"action":"PAUSE"})", R"({"action":"Stop"})",
                           R"({"action":" pause"})", R"({"action":1})", R"({"action":["pause"]})",
                           R"({"action":null})", R"({"act":"pause"})", R"(["pause"])", R"("pause")",
                           R"({"action":"pause")", "[{\"action\":\"stop\"}]", "123"}) {
    SCOPED_TRACE(body);
    const auto res = post_control(body);
    EXPECT_EQ(res.result(), status::ok);
    EXPECT_EQ(res.body(), before);
  }
  // A NUL byte is no part of any JSON text, wherever it stands: the parser
  // must not take it for the end of the body.
  using namespace std::string_literals;
  for (const std::string& body : {R"({"action":"pause"})"s + '\0', R"({"action":"stop"} )"s + '\0' + "x",
                                  '\0' + R"({"action":"pause"})"s}) {
    SCOPED_TRACE(body.size());
    const auto res = post_control(body);
    EXPECT_EQ(res.result(), status::ok);
    EXPECT_EQ(res.body(), before);
  }
}

TEST_F(Dashboard, HostMustNameThisDashboard) {
  post_control(R"({"action":"pause"})");
  const auto before = dashboard::state_json(bus::get_state());
  for (const char* host : {"LocalHost:8787", "127.0.0.1:8787", "localhost:8787"}) {
    auto req = request(verb::get, "/log");
    req.set(field::host, host);
    EXPECT_EQ(dashboard::handle(req, site).result(), status::ok) << host;
  }
  for (const char* host : {"", "evil.example:8787", "127.0.0.1", "localhost", "127.0.0.1:8788",
                           "localhost.:8787", "127.0.0.2:8787", "[::1]:8787", "127.0.0.1:8787.evil.example"}) {
    for (auto [method, target, body] : {std::tuple{verb::get, "/screen.png", ""},
                                        std::tuple{verb::get, "/log", ""},
                                        std::tuple{verb::get, "/", ""},
                                        std::tuple{verb::post, "/control", R"({"action":"resume"})"}}) {
      auto req = request(method, target, body);
      req.set(field::host, host);
      EXPECT_EQ(dashboard::handle(req, site).result(), status::forbidden) << host << " " << target;
    }
  }
  auto twice = request(verb::get, "/screen.png");
  twice.insert(field::host, "evil.example:8787");
  EXPECT_EQ(dashboard::handle(twice, site).result(), status::forbidden);
  auto none = request(verb::get, "/log");
  none.erase(field::host);
  EXPECT_EQ(dashboard::handle(none, site).result(), status::forbidden);

  // On port 80 a browser leaves the port out of Host.
  dashboard::Site on80 = site;
  on80.port = 80;
  for (const char* host : {"127.0.0.1", "localhost", "127.0.0.1:80", "localhost:80"}) {
    auto req = request(verb::get, "/log");
    req.set(field::host, host);
    EXPECT_EQ(dashboard::handle(req, on80).result(), status::ok) << host;
  }
  auto elsewhere = request(verb::get, "/log");
  elsewhere.set(field::host, "127.0.0.1:8787");
  EXPECT_EQ(dashboard::handle(elsewhere, on80).result(), status::forbidden);

  EXPECT_EQ(desk->capture_count(), 0);
  EXPECT_EQ(dashboard::state_json(bus::get_state()), before);
}

TEST_F(Dashboard, PostFromAnotherOriginChangesNothing) {
  for (const char* origin : {"http://127.0.0.1:8787", "http://localhost:8787", "http://LOCALHOST:8787"}) {
    auto req = request(verb::post, "/control", R"({"action":"pause"})");
    req.set(field::origin, origin);
    EXPECT_EQ(dashboard::handle(req, site).result(), status::ok) << origin;
  }
  post_control(R"({"action":"resume"})");
  const auto before = dashboard::state_json(bus::get_state());
  for (const char* origin : {"null", "", "http://evil.example", "http://127.0.0.1:8788", "https://127.0.0.1:8787",
                             "http://127.0.0.1:8787.evil.example", "http://127.0.0.1", "file://"}) {
    auto req = request(verb::post, "/control", R"({"action":"stop"})");
    req.set(field::origin, origin);
    EXPECT_EQ(dashboard::handle(req, site).result(), status::forbidden) << origin;
  }
  auto twice = request(verb::post, "/control", R"({"action":"stop"})");
  twice.insert(field::origin, "http://127.0.0.1:8787");
  twice.insert(field::origin, "http://evil.example");
  EXPECT_EQ(dashboard::handle(twice, site).result(), status::forbidden);
  EXPECT_EQ(dashboard::state_json(bus::get_state()), before);
}

TEST_F(Dashboard, OtherSitesCannotReachScreenLogOrSwitches) {
  write_page("<p>page</p>");
  for (const char* fetch_site : {"cross-site", "same-site", "Cross-Site"}) {
    for (auto [method, target] : {std::pair{verb::get, "/screen.png"}, std::pair{verb::get, "/log"},
                                  std::pair{verb::post, "/control"}}) {
      auto req = request(method, target, R"({"action":"stop"})");
      req.set("Sec-Fetch-Site", fetch_site);
      EXPECT_EQ(dashboard::handle(req, site).result(), status::forbidden) << fetch_site << " " << target;
    }
  }
  EXPECT_EQ(desk->capture_count(), 0);
  EXPECT_FALSE(bus::get_state().stopped);

  // The page's own requests, a typed address and links to the page pass.
  for (const char* fetch_site : {"same-origin", "none"}) {
    auto req = request(verb::get, "/log");
    req.set("Sec-Fetch-Site", fetch_site);
    EXPECT_EQ(dashboard::handle(req, site).result(), status::ok) << fetch_site;
  }
  auto page = request(verb::get, "/");
  page.set("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(dashboard::handle(page, site).result(), status::ok);
}

TEST_F(Dashboard, UnknownPathsAndWrongMethods) {
  for (const char* target : {"/index.html", "/screen", "/log/", "/control/x", "//log", "/static/index.html",
                             "/../static/index.html", "*"}) {
    EXPECT_EQ(dashboard::handle(request(verb::get, target), site).result(), status::not_found) << target;
  }
  struct Case {
    verb method;
    const char* target;
    const char* allow;
  } cases[] = {
      {verb::post, "/", "GET"},          {verb::head, "/screen.png", "GET"}, {verb::delete_, "/log", "GET"},
      {verb::put, "/screen.png", "GET"}, {verb::get, "/control", "POST"},    {verb::options, "/control", "POST"},
  };
  for (const auto& c : cases) {
    const auto res = dashboard::handle(request(c.method, c.target, R"({"action":"stop"})"), site);
    EXPECT_EQ(res.result(), status::method_not_allowed) << c.target;
    EXPECT_EQ(header(res, "Allow"), c.allow);
  }
  EXPECT_FALSE(bus::get_state().stopped);
  EXPECT_EQ(desk->capture_count(), 0);
}

TEST_F(Dashboard, EveryAnswerForbidsFramingSniffingAndSharing) {
  write_page("<p>page</p>");
  auto cross = request(verb::get, "/log");
  cross.set("Sec-Fetch-Site", "cross-site");
  cross.set(field::origin, "http://evil.example");
  auto badhost = request(verb::get, "/");
  badhost.set(field::host, "evil.example");
  desk->set_physical_size(8, 4);
  const std::vector<dashboard::Response> answers = {
      dashboard::handle(request(verb::get, "/"), site),
      dashboard::handle(request(verb::get, "/screen.png"), site),
      dashboard::handle(request(verb::get, "/log"), site),
      post_control(""),
      dashboard::handle(request(verb::get, "/nope"), site),
      dashboard::handle(request(verb::put, "/log"), site),
      dashboard::handle(cross, site),
      dashboard::handle(badhost, site),
      dashboard::refusal(status::payload_too_large),
  };
  for (const auto& res : answers) {
    SCOPED_TRACE(res.result_int());
    EXPECT_NE(header(res, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(header(res, "Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(header(res, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
    for (const auto& f : res) {
      const std::string name(f.name_string().data(), f.name_string().size());
      EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
    }
    EXPECT_EQ(res.body().size(), res.payload_size().value_or(0));
  }
}

TEST_F(Dashboard, ScreenIsAFreshFullSizeCaptureAndLogsNothing) {
  desk->set_physical_size(2880, 1800);
  desk->set_logical_size(1440, 900);
  for (const char* target : {"/screen.png", "/screen.png?t=1717171717123"}) {
    const int captures = desk->capture_count();
    const auto res = dashboard::handle(request(verb::get, target), site);
    ASSERT_EQ(res.result(), status::ok);
    EXPECT_EQ(desk->capture_count(), captures + 1);
    EXPECT_EQ(header(res, "Content-Type"), "image/png");
    EXPECT_EQ(header(res, "Cache-Control"), "no-store");
    ASSERT_GT(res.body().size(), 24u);
    EXPECT_EQ(res.body().substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(be32(res.body(), 16), 2880u);
    EXPECT_EQ(be32(res.body(), 20), 1800u);
  }
  EXPECT_TRUE(bus::get_state().actions.empty());
}

TEST_F(Dashboard, FailedCaptureIsA500AndTheNextOneWorks) {
  desk->set_physical_size(16, 8);
  desk->fail_capture("no display");
  const auto res = dashboard::handle(request(verb::get, "/screen.png"), site);
  EXPECT_EQ(res.result(), status::internal_server_error);
  EXPECT_EQ(res.body().find("no display"), std::string::npos);  // nothing internal reaches the peer
  EXPECT_EQ(dashboard::handle(request(verb::get, "/log"), site).result(), status::ok);
  desk->fail_capture("");
  EXPECT_EQ(dashboard::handle(request(verb::get, "/screen.png"), site).result(), status::ok);
  EXPECT_TRUE(bus::get_state().actions.empty());
}

TEST_F(Dashboard, PageIsReadAnewOnEveryRequest) {
  EXPECT_EQ(dashboard::handle(request(verb::get, "/"), site).result(), status::not_found);
  write_page("<h1>one</h1>");
  auto res = dashboard::handle(request(verb::get, "/"), site);
  ASSERT_EQ(res.result(), status::ok);
  EXPECT_EQ(header(res, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body(), "<h1>one</h1>");
  write_page("<h1>two</h1>");
  EXPECT_EQ(dashboard::handle(request(verb::get, "/?x=1"), site).body(), "<h1>two</h1>");
}

TEST_F(Dashboard, KeepAliveFollowsTheRequest) {
  auto req = request(verb::get, "/log");
  EXPECT_TRUE(dashboard::handle(req, site).keep_alive());
  req.keep_alive(false);
  EXPECT_FALSE(dashboard::handle(req, site).keep_alive());
  EXPECT_FALSE(dashboard::refusal(status::payload_too_large).keep_alive());
}

// ---- The service itself over loopback sockets: the session layer, the
// capture worker and the limits, here so they also run under the sanitizers.

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// One service per test process, started on first use.
int service_port() {
  static const int port = dashboard::start(0, std::filesystem::temp_directory_path().string(), capture_png,
                                           {control::_live_frame, control::_live_rows_png});
  return port;
}

// A blocking HTTP client whose every read gives up after a few seconds, so a
// server that holds an answer back fails the test instead of hanging it.
class Client {
 public:
  Client() : stream_(ioc_) {
    stream_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(),
                                            static_cast<unsigned short>(service_port())));
  }
  void send(dashboard::Request req) {
    req.set(field::host, "127.0.0.1:" + std::to_string(service_port()));
    req.prepare_payload();
    beast::http::write(stream_, req);
  }
  void send_raw(std::string_view bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }
  // The next response, or nullopt when the server closed the connection.
  std::optional<dashboard::Response> receive() {
    dashboard::Response res;
    const beast::error_code ec = read(res);
    if (ec == beast::http::error::end_of_stream || ec == asio::error::connection_reset) return std::nullopt;
    if (ec) throw std::runtime_error("no answer: " + ec.message());
    return res;
  }
  // The next response whole, or nullopt when the server closed the
  // connection before or while sending it.
  std::optional<dashboard::Response> receive_whole_or_closed() {
    dashboard::Response res;
    const beast::error_code ec = read(res);
    if (ec == beast::error::timeout) throw std::runtime_error("no answer: " + ec.message());
    if (ec) return std::nullopt;
    return res;
  }

 private:
  beast::error_code read(dashboard::Response& res) {
    beast::error_code ec;
    stream_.expires_after(std::chrono::seconds(10));
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(64 << 20);
    beast::http::async_read(stream_, buffer_, parser, [&](beast::error_code e, std::size_t) { ec = e; });
    ioc_.restart();
    ioc_.run();
    if (!ec) res = parser.release();
    return ec;
  }

  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

void wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done());
}

class DashboardService : public Dashboard {};

}  // namespace

TEST_F(DashboardService, KeepsTheConnectionAcrossRequests) {
  Client c;
  c.send(request(verb::get, "/log"));
  ASSERT_EQ(c.receive()->result(), status::ok);
  c.send(request(verb::post, "/control", R"({"action":"pause"})"));
  const auto res = c.receive();
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(*res)["paused"], true);
  EXPECT_TRUE(bus::get_state().paused);
}

TEST_F(DashboardService, SwitchesAndLogAnswerWhileACaptureIsStuck) {
  // The capture thread may outlive a failed test: it owns what it uses.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  desk->set_physical_size(2, 2);
  desk->set_pixels([opened, started](int x, int y) -> std::uint32_t {
    if (x == 0 && y == 0) {
      ++*started;
      opened.wait();
    }
    return 0x102030;
  });

  Client viewer;
  viewer.send(request(verb::get, "/screen.png"));
  wait_for([&] { return *started == 1; });

  // With the capture blocked, the switches must still work: a loop that
  // waited for the capture would never answer these.
  Client person;
  person.send(request(verb::post, "/control", R"({"action":"stop"})"));
  const auto stopped = person.receive();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(body_json(*stopped)["stopped"], true);
  person.send(request(verb::get, "/log"));
  EXPECT_EQ(person.receive()->result(), status::ok);

  gate.set_value();
  const auto shot = viewer.receive();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->result(), status::ok);
  EXPECT_EQ(header(*shot, "Content-Type"), "image/png");
}

TEST_F(DashboardService, RequestsWaitingForACaptureShareTheNextOne) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto taken = std::make_shared<std::atomic<int>>(0);
  desk->set_physical_size(2, 2);
  desk->set_pixels([opened, taken](int x, int y) -> std::uint32_t {
    if (x == 0 && y == 0 && ++*taken == 1) opened.wait();
    return 0x010101u * static_cast<std::uint32_t>(taken->load());
  });

  Client first, second, third;
  first.send(request(verb::get, "/screen.png"));
  wait_for([&] { return *taken == 1; });
  second.send(request(verb::get, "/screen.png"));
  third.send(request(verb::get, "/screen.png?t=2"));
  // Let the service read both requests before the first capture ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gate.set_value();

  const auto a = first.receive(), b = second.receive(), c = third.receive();
  ASSERT_TRUE(a && b && c);
  for (const auto* r : {&*a, &*b, &*c}) EXPECT_EQ(r->result(), status::ok);
  // The late two were not given the frame taken before they asked; they
  // share one fresh capture instead of queueing one each.
  EXPECT_EQ(taken->load(), 2);
  EXPECT_NE(a->body(), b->body());
  EXPECT_EQ(b->body(), c->body());
  EXPECT_TRUE(bus::get_state().actions.empty());
}

TEST_F(DashboardService, LiveViewWaitsForAChangeAndSendsOnlyItsRows) {
  auto changed = std::make_shared<std::atomic<bool>>(false);
  desk->set_physical_size(16, 12);
  desk->set_pixels([changed](int x, int y) -> std::uint32_t {
    return *changed && y >= 5 && y < 7 ? 0xff0000u : 0x000100u * static_cast<std::uint32_t>(x + y);
  });

  Client page;
  page.send(request(verb::get, "/screen.png?after=0"));
  const auto first = page.receive();
  ASSERT_TRUE(first);
  const std::string id = header(*first, "X-Frame-Id");
  EXPECT_NE(id, "");
  EXPECT_EQ(header(*first, "X-Frame-Rows"), "");
  EXPECT_EQ(pngtest::decode_png(first->body()).h, 12);

  page.send(request(verb::get, "/screen.png?after=" + id));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  *changed = true;
  const auto next = page.receive();
  ASSERT_TRUE(next);
  EXPECT_NE(header(*next, "X-Frame-Id"), id);
  EXPECT_EQ(header(*next, "X-Frame-Rows"), "5");
  const auto [w, h, rgb] = pngtest::decode_png(next->body());
  EXPECT_EQ(std::pair(w, h), std::pair(16, 2));
  const std::array<std::uint8_t, 3> red{255, 0, 0};
  for (std::size_t i = 0; i < rgb.size(); i += 3) EXPECT_EQ((std::array{rgb[i], rgb[i + 1], rgb[i + 2]}), red) << i;
  EXPECT_TRUE(bus::get_state().actions.empty());
}

TEST_F(DashboardService, FailedCaptureAnswers500AndServesOn) {
  desk->fail_capture("display gone");
  Client c;
  c.send(request(verb::get, "/screen.png"));
  EXPECT_EQ(c.receive()->result(), status::internal_server_error);
  c.send(request(verb::get, "/log"));
  EXPECT_EQ(c.receive()->result(), status::ok);
}

TEST_F(DashboardService, RefusesAnOversizedBodyUnreadAndCloses) {
  Client c;
  const std::string host = "127.0.0.1:" + std::to_string(service_port());
  c.send_raw("POST /control HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 100000\r\n\r\n{\"action\":\"stop\"");
  const auto res = c.receive();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), status::payload_too_large);
  EXPECT_NE(header(*res, "Content-Security-Policy"), "");
  EXPECT_FALSE(c.receive());
  EXPECT_FALSE(bus::get_state().stopped);

  Client big;
  big.send_raw("GET /log HTTP/1.1\r\nHost: " + host + "\r\nX-Pad: " + std::string(32 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(big.receive()->result(), status::request_header_fields_too_large);

  Client junk;
  junk.send_raw("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(junk.receive()->result(), status::bad_request);
}

// ---- Many pages and clients at once: every one is served or, when it reads
// too slowly for the frames behind it, loses its own connection; the service
// never fails.

namespace {

// The live view's current frame id once the screen has settled on the fake
// desktop (the stream may still hold a frame of an earlier test).
std::string settled_frame_id() {
  Client page;
  std::string id = "0";
  for (int i = 0; i < 5; ++i) {
    page.send(request(verb::get, "/screen.png?after=" + id));
    const auto res = page.receive();
    if (!res) break;
    const std::string next = header(*res, "X-Frame-Id");
    if (next == id) return id;
    id = next;
  }
  ADD_FAILURE() << "the live view never settled";
  return id;
}

// Noise: a PNG about as large as the raw pixels, more than the socket
// buffers of one connection hold.
std::uint32_t noise(int x, int y, int salt) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(salt) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h & 0xffffffu;
}

}  // namespace

TEST_F(DashboardService, LongPollsOnAStillScreenAreAllAnsweredAtTheDeadline) {
  desk->set_physical_size(32, 24);
  const std::string id = settled_frame_id();
  for (const int count : {1, 5, 12, 50}) {
    SCOPED_TRACE(count);
    std::vector<std::unique_ptr<Client>> pages;
    for (int i = 0; i < count; ++i) {
      pages.push_back(std::make_unique<Client>());
      pages.back()->send(request(verb::get, "/screen.png?after=" + id));
    }
    // Held until the deadline, then the frame they show, once more.
    for (auto& page : pages) {
      const auto res = page->receive();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->result(), status::ok);
      EXPECT_EQ(header(*res, "X-Frame-Id"), id);
      EXPECT_EQ(pngtest::decode_png(res->body()).h, 24);
    }
  }
  Client person;
  person.send(request(verb::post, "/control", R"({"action":"stop"})"));
  EXPECT_EQ(body_json(*person.receive())["stopped"], true);
}

TEST_F(DashboardService, TabsOnAChangingScreenAreAllServedEveryFrame) {
  // One red row that walks down the screen: every frame differs from the
  // one before in two rows.
  auto row = std::make_shared<std::atomic<int>>(0);
  desk->set_physical_size(64, 48);
  desk->set_pixels([row](int x, int y) -> std::uint32_t {
    return y == *row % 48 ? 0xff0000u : 0x000100u * static_cast<std::uint32_t>(x + y);
  });
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    while (painting) {
      ++*row;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  constexpr int kRounds = 6;
  for (const int tabs : {6, 20, 50}) {
    SCOPED_TRACE(tabs);
    std::atomic<int> frames{0};
    std::vector<std::string> failures(static_cast<std::size_t>(tabs));
    std::vector<std::thread> pages;
    for (int t = 0; t < tabs; ++t)
      pages.emplace_back([&, t] {
        try {
          Client page;
          std::string id = "0";
          for (int round = 0; round < kRounds; ++round) {
            page.send(request(verb::get, "/screen.png?after=" + id));
            const auto res = page.receive();
            if (!res || res->result() != status::ok) throw std::runtime_error("no frame");
            const std::string next = header(*res, "X-Frame-Id");
            if (next.empty()) throw std::runtime_error("no frame id");
            // Whole frames first, then the rows that changed.
            if (round == 0 && header(*res, "X-Frame-Rows") != "") throw std::runtime_error("rows without a frame");
            id = next;
            ++frames;
          }
        } catch (const std::exception& e) {
          failures[static_cast<std::size_t>(t)] = e.what();
        }
      });
    for (auto& p : pages) p.join();
    EXPECT_EQ(frames, tabs * kRounds);
    for (const auto& f : failures) EXPECT_EQ(f, "");
  }
  painting = false;
  painter.join();
}

TEST_F(DashboardService, ReadersTooSlowForTheFramesLoseOnlyTheirOwnConnection) {
  constexpr int kW = 2000, kH = 1500;
  auto shots = std::make_shared<std::atomic<int>>(0);
  desk->set_physical_size(kW, kH);
  // A new picture for every capture: the screen keeps changing.
  desk->set_pixels([shots](int x, int y) -> std::uint32_t {
    if (x == 0 && y == 0) ++*shots;
    return noise(x, y, *shots);
  });
  for (const int readers : {5, 9}) {
    SCOPED_TRACE(readers);
    // Each asks once its predecessor's capture is under way, so each gets a
    // frame of its own, and none of them reads.
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < readers; ++i) {
      const int before = *shots;
      slow.push_back(std::make_unique<Client>());
      slow.back()->send(request(verb::get, "/screen.png"));
      wait_for([&] { return *shots > before; });
    }
    // The person's switches answer meanwhile.
    Client person;
    person.send(request(verb::post, "/control", R"({"action":"pause"})"));
    EXPECT_EQ(body_json(*person.receive())["paused"], true);

    // Read now, newest first: each one gets its frame whole, or the
    // connection ends. The oldest made room for the newer frames.
    for (int i = readers - 1; i >= 0; --i) {
      const auto res = slow[static_cast<std::size_t>(i)]->receive_whole_or_closed();
      if (i == readers - 1) {
        ASSERT_TRUE(res) << "the newest reader got no frame";
      }
      if (i == 0) {
        EXPECT_FALSE(res) << "the oldest reader kept its frame";
      }
      if (!res) continue;
      EXPECT_EQ(res->result(), status::ok);
      const auto png = pngtest::decode_png(res->body());
      EXPECT_EQ(std::pair(png.w, png.h), std::pair(kW, kH));
    }
  }
  Client person;
  person.send(request(verb::get, "/screen.png"));
  const auto fresh = person.receive();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->result(), status::ok);
  EXPECT_TRUE(bus::get_state().paused);
}
