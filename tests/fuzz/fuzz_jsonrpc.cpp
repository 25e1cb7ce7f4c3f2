// libFuzzer target for the MCP line handler, on a small catalogue of its own.
// Beyond "no crash" it checks what every answer promises: at most one line,
// JSON-RPC 2.0 with an id and exactly one of result and error, silence for
// notifications, and the request's id echoed back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/catalogue.h"
#include "server/mcp_session.h"

namespace {

using nlohmann::json;

void fail(const char* what, std::string_view input, const std::string& output) {
  std::fprintf(stderr, "property violated: %s\ninput:  %.*s\noutput: %s\n", what, static_cast<int>(input.size()),
               input.data(), output.c_str());
  std::abort();
}

void register_fixture() {
  using namespace mirevo::server;
  clear_tools();
  register_tool({"move", "Moves.",
                 {{"x", ParamType::Integer, {}}, {"y", ParamType::Integer, {}},
                  {"button", ParamType::String, json("left")}},
                 [](const Args& a, const CallLimits&) { return text_result(json{{"x", a.integer(0)}, {"y", a.integer(1)}, {"button", a.text(2)}}.dump()); }});
  register_tool({"echo", "Echoes.", {{"text", ParamType::String, {}}},
                 [](const Args& a, const CallLimits&) { return text_result(a.text(0)); }});
  register_tool({"fails", "Fails.", {}, [](const Args&, const CallLimits&) -> ToolResult { throw std::runtime_error("no display\xff"); }});
  register_tool({"picture", "Image.", {}, [](const Args&, const CallLimits&) {
                   ToolResult r;
                   r.content.push_back({Content::Kind::Image, {}, std::string("\x89PNG\0\xff", 6), "image/png"});
                   return r;
                 }});
}

// The request as an independent parse sees it, when it is one.
json parse_input(std::string_view input) {
  try {
    return json::parse(input);
  } catch (const json::exception&) {
    return json();  // discarded value
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (register_fixture(), true);
  (void)ready;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto out = mirevo::server::handle_mcp_line(input);
  const json in = parse_input(input);
  const bool notification = in.is_object() && in.contains("method") && in["method"].is_string() && !in.contains("id");

  if (!out) {
    // Silence is for notifications and for responses the peer sent us.
    const bool response = in.is_object() && !in.contains("method") && in.contains("id") &&
                          (in.contains("result") != in.contains("error"));
    if (!notification && !response) fail("a request went unanswered", input, "");
    return 0;
  }
  if (out->find('\n') != std::string::npos || out->find('\r') != std::string::npos)
    fail("answer spans lines", input, *out);

  json j;
  try {
    j = json::parse(*out);
  } catch (const json::exception&) {
    fail("answer is not JSON", input, *out);
  }
  if (!j.is_object() || j.value("jsonrpc", "") != "2.0") fail("answer is not JSON-RPC 2.0", input, *out);
  if (!j.contains("id") || !(j["id"].is_null() || j["id"].is_string() || j["id"].is_number()))
    fail("answer has no usable id", input, *out);
  if (j.contains("result") == j.contains("error")) fail("answer needs exactly one of result and error", input, *out);
  if (j.contains("error")) {
    const json& e = j["error"];
    if (!e.is_object() || !e.contains("code") || !e["code"].is_number_integer() || !e.contains("message") ||
        !e["message"].is_string())
      fail("malformed error object", input, *out);
  }

  // A line refused unread (too deep) cannot be known as a notification;
  // once it was read, its id comes back as it was sent.
  const bool parse_refused = j.contains("error") && j["error"]["code"] == -32700;
  if (notification && !parse_refused) fail("a notification was answered", input, *out);
  if (!parse_refused && in.is_object() && in.contains("id") && (in["id"].is_string() || in["id"].is_number()) &&
      j["id"] != in["id"])
    fail("id not echoed", input, *out);
  return 0;
}
