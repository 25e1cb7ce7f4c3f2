// The line handler as a function: one input line in, at most one line out.
// Covers the JSON-RPC envelope (errors, ids, notifications, depth) and the
// MCP session on a small catalogue registered here.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/base64.h"
#include "server/catalogue.h"
#include "server/jsonrpc.h"
#include "server/mcp_session.h"

namespace {

using nlohmann::json;
using mirevo::server::handle_mcp_line;

int g_handler_runs = 0;

class McpLine : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace mirevo::server;
    clear_tools();
    g_handler_runs = 0;
    // Echoes the validated arguments, so a test sees conversion and defaults.
    register_tool({"move", "Moves.",
                   {{"x", ParamType::Integer, {}}, {"y", ParamType::Integer, {}},
                    {"button", ParamType::String, json("left")}},
                   [](const Args& a, const CallLimits&) {
                     ++g_handler_runs;
                     return text_result(json{{"x", a.integer(0)}, {"y", a.integer(1)}, {"button", a.text(2)}}.dump());
                   }});
    register_tool({"blank", "No parameters.", {}, [](const Args&, const CallLimits&) { return text_result("ok"); }});
    register_tool({"fails", "Fails.", {}, [](const Args&, const CallLimits&) -> ToolResult {
                     throw std::runtime_error("캡처 실패: DISPLAY :99 unreachable\nsecond line \xff");
                   }});
    register_tool({"fails_oddly", "Throws a non-exception.", {}, [](const Args&, const CallLimits&) -> ToolResult { throw 42; }});
    register_tool({"picture", "Returns an image.", {}, [](const Args&, const CallLimits&) {
                     ToolResult r;
                     r.content.push_back({Content::Kind::Image, {}, std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "image/png"});
                     return r;
                   }});
  }
  void TearDown() override { mirevo::server::clear_tools(); }
};

// The answer parsed, after checking it is a single line of JSON-RPC 2.0.
json answer(const std::string& line) {
  const auto out = handle_mcp_line(line);
  if (!out) throw std::logic_error("no answer to: " + line.substr(0, 200));
  EXPECT_EQ(out->find('\n'), std::string::npos);
  json j = json::parse(*out);
  EXPECT_EQ(j.at("jsonrpc"), "2.0");
  EXPECT_TRUE(j.contains("id"));
  EXPECT_NE(j.contains("result"), j.contains("error"));
  return j;
}

std::string request(const std::string& method, const json& params, const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params.dump() + "}";
}

json call(const std::string& tool, const json& arguments) {
  return answer(request("tools/call", {{"name", tool}, {"arguments", arguments}})).at("result");
}

TEST_F(McpLine, EnvelopeErrorsCarryTheRightCodeAndId) {
  struct Case {
    const char* name;
    std::string line;
    int code;
    const char* id;
  };
  const std::vector<Case> cases = {
      {"not json", "hello", -32700, "null"},
      {"truncated", R"({"jsonrpc":"2.0","id":1,"method":"ping")", -32700, "null"},
      {"trailing garbage", R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", -32700, "null"},
      {"invalid utf-8 byte", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xffng\"}", -32700, "null"},
      {"overlong utf-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc0\xaf\"}", -32700, "null"},
      {"lone surrogate", R"({"jsonrpc":"2.0","id":1,"method":"\ud800"})", -32700, "null"},
      {"NaN literal", R"({"jsonrpc":"2.0","id":NaN,"method":"ping"})", -32700, "null"},
      {"number beyond double", R"({"jsonrpc":"2.0","id":1e999,"method":"ping"})", -32700, "null"},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, "null"},
      {"empty batch", "[]", -32600, "null"},
      {"number", "42", -32600, "null"},
      {"string", R"("ping")", -32600, "null"},
      {"null", "null", -32600, "null"},
      {"no jsonrpc", R"({"id":7,"method":"ping"})", -32600, "7"},
      {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":"a","method":"ping"})", -32600, R"("a")"},
      {"jsonrpc as number", R"({"jsonrpc":2.0,"id":8,"method":"ping"})", -32600, "8"},
      {"method not a string", R"({"jsonrpc":"2.0","id":3,"method":5})", -32600, "3"},
      {"no method", R"({"jsonrpc":"2.0","id":4})", -32600, "4"},
      {"id true", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, "null"},
      {"id null", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, "null"},
      {"id object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600, "null"},
      {"params a string", R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x"})", -32600, "5"},
      {"unknown method", R"({"jsonrpc":"2.0","id":6,"method":"server/discover"})", -32601, "6"},
      {"reserved rpc.", R"({"jsonrpc":"2.0","id":6,"method":"rpc.discover"})", -32601, "6"},
      {"resources not offered", R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})", -32601, "6"},
      {"unknown tool", request("tools/call", {{"name", "nope"}}, "9"), -32602, "9"},
      {"tool name missing", request("tools/call", json::object(), "9"), -32602, "9"},
      {"call params an array", request("tools/call", json::array({"move"}), "9"), -32602, "9"},
      {"arguments an array", request("tools/call", {{"name", "move"}, {"arguments", {1, 2}}}, "9"), -32602, "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = handle_mcp_line(c.line);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->starts_with(std::string(R"({"jsonrpc":"2.0","id":)") + c.id + ",")) << *out;
    const json j = answer(c.line);
    EXPECT_EQ(j.at("error").at("code"), c.code) << *out;
    EXPECT_TRUE(j.at("error").at("message").is_string());
  }
}

TEST_F(McpLine, IdsEchoExactlyAsTheyCame) {
  for (const std::string id : {R"("abc")", R"("")", R"("ü-id")", "0", "-1", "9007199254740993",
                               "18446744073709551615", "123456789012345678901234567890", "1.5", "1.50",
                               "1e3", "1E+2", "-0.0", "-1.7976931348623157e308"}) {
    SCOPED_TRACE(id);
    const auto out = handle_mcp_line(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }
  // A repeated member: the last one is the id, whatever it was before.
  EXPECT_EQ(*handle_mcp_line(R"({"jsonrpc":"2.0","id":1.50,"method":"ping","id":"s"})"),
            R"({"jsonrpc":"2.0","id":"s","result":{}})");
  // The id even of a request that fails, and also of a nested "id" clash.
  EXPECT_TRUE(handle_mcp_line(R"({"jsonrpc":"2.0","id":2.50,"method":"nope","params":{"id":7.0}})")
                  ->starts_with(R"({"jsonrpc":"2.0","id":2.50,"error")"));
}

TEST_F(McpLine, NotificationsAndPeerResponsesAreNeverAnswered) {
  const std::vector<std::string> silent = {
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
      R"({"jsonrpc":"2.0","method":"server/discover"})",
      R"({"jsonrpc":"2.0","method":"ping","params":5})",
      R"({"method":"ping"})",
      R"({"jsonrpc":"1.0","method":"ping"})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope"}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"fails"}})",
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"move","arguments":{"x":1.5}}})",
      R"({"jsonrpc":"2.0","id":5,"result":{}})",
      R"({"jsonrpc":"2.0","id":"x","error":{"code":-1,"message":"no"}})",
  };
  for (const auto& line : silent) EXPECT_EQ(handle_mcp_line(line), std::nullopt) << line;
  // A call without an id does not run either: nobody could be answered and
  // nothing could cancel it.
  EXPECT_EQ(handle_mcp_line(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"move","arguments":{"x":1,"y":2}}})"),
            std::nullopt);
  EXPECT_EQ(g_handler_runs, 0);
}

TEST_F(McpLine, ANotificationMethodSentWithAnIdIsAnUnknownRequest) {
  for (const char* method : {"notifications/initialized", "notifications/cancelled", "notifications/x"}) {
    const json j = answer(R"({"jsonrpc":"2.0","id":3,"method":")" + std::string(method) + R"("})");
    EXPECT_EQ(j.at("id"), 3) << method;
    EXPECT_EQ(j.at("error").at("code"), -32601) << method;
  }
}

TEST_F(McpLine, NestingIsLimitedBeforeAnythingRecurses) {
  auto nested = [](int depth) {  // ping whose params hold `depth` levels in all
    std::string p(depth - 2, '[');
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[)" + p + std::string(depth - 2, ']') + "]}";
  };
  EXPECT_TRUE(answer(nested(64)).contains("result"));
  EXPECT_EQ(answer(nested(65)).at("error").at("code"), -32700);
  for (const std::string& bomb : {std::string(1'000'000, '['), [] {
                                   std::string s;
                                   for (int i = 0; i < 200'000; ++i) s += R"({"a":)";
                                   return s;
                                 }()}) {
    const json j = answer(bomb);
    EXPECT_EQ(j.at("error").at("code"), -32700);
    EXPECT_TRUE(j.at("id").is_null());
  }
}

TEST_F(McpLine, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    json params;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2099-01-01"}}, "2025-11-25"},
      {{{"protocolVersion", "2024-10-07"}}, "2025-11-25"},
      {{{"protocolVersion", 20250618}}, "2025-11-25"},
      {json::object(), "2025-11-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const json r = answer(request("initialize", c.params)).at("result");
    EXPECT_EQ(r, (json{{"protocolVersion", c.expected},
                       {"capabilities", {{"tools", json::object()}}},
                       {"serverInfo", {{"name", "mirevo"}, {"version", "0.1.0"}}}}));
  }
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").at("result").at("protocolVersion"),
            "2025-11-25");
  EXPECT_EQ(answer(request("ping", json::object())).at("result"), json::object());
}

TEST_F(McpLine, ToolsListIsGeneratedFromTheCatalogue) {
  const json r = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").at("result");
  const json expected = json::parse(R"({"tools":[
    {"name":"move","description":"Moves.","inputSchema":{"type":"object",
      "properties":{"x":{"type":"integer"},"y":{"type":"integer"},"button":{"type":"string","default":"left"}},
      "required":["x","y"],"additionalProperties":false}},
    {"name":"blank","description":"No parameters.","inputSchema":{"type":"object","properties":{},"additionalProperties":false}},
    {"name":"fails","description":"Fails.","inputSchema":{"type":"object","properties":{},"additionalProperties":false}},
    {"name":"fails_oddly","description":"Throws a non-exception.","inputSchema":{"type":"object","properties":{},"additionalProperties":false}},
    {"name":"picture","description":"Returns an image.","inputSchema":{"type":"object","properties":{},"additionalProperties":false}}
  ]})");
  EXPECT_EQ(r, expected);
  // Properties keep declaration order on the wire (x, y, button).
  const auto out = *handle_mcp_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_LT(out.find(R"("x")"), out.find(R"("y")"));
  EXPECT_LT(out.find(R"("y")"), out.find(R"("button")"));
}

TEST_F(McpLine, ArgumentsAreCheckedAgainstTheDeclaration) {
  struct Case {
    const char* arguments;
    const char* accepted;       // the handler's view of the arguments, or
    std::vector<const char*> refused_words;  // words the refusal must carry
  };
  const std::vector<Case> cases = {
      {R"({"x":683,"y":426})", R"({"button":"left","x":683,"y":426})", {}},
      {R"({"x":683.0,"y":-0.0,"button":"right"})", R"({"button":"right","x":683,"y":0})", {}},
      {R"({"x":9223372036854775807,"y":-9223372036854775808})",
       R"({"button":"left","x":9223372036854775807,"y":-9223372036854775808})", {}},
      {R"({"x":1e2,"y":-2E1})", R"({"button":"left","x":100,"y":-20})", {}},
      {R"({"x":1.5,"y":1})", nullptr, {"'x'", "integer", "1.5"}},
      {R"({"x":"683","y":1})", nullptr, {"'x'", "integer", "string"}},
      {R"({"x":true,"y":1})", nullptr, {"'x'", "integer", "true"}},
      {R"({"x":null,"y":1})", nullptr, {"'x'", "integer", "null"}},
      {R"({"x":[1],"y":{}})", nullptr, {"'x'", "'y'", "array", "object"}},
      {R"({"x":9223372036854775808,"y":1})", nullptr, {"'x'", "64", "integer"}},
      {R"({"x":1,"y":-9223372036854775809})", nullptr, {"'y'", "64", "integer"}},
      {R"({"x":9.3e18,"y":1})", nullptr, {"'x'", "64", "integer"}},
      {R"({"x":-1.7976931348623157e308,"y":1})", nullptr, {"'x'", "64", "integer"}},
      {R"({"x":1})", nullptr, {"'y'", "integer"}},
      {R"({})", nullptr, {"'x'", "'y'"}},
      {R"({"x":1,"y":2,"z":3})", nullptr, {"'z'", "x, y, button"}},
      {R"({"x":1,"y":2,"button":5})", nullptr, {"'button'", "string", "5"}},
      {R"({"x":1,"y":2,"button":null})", nullptr, {"'button'", "string", "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    g_handler_runs = 0;
    const json r = call("move", json::parse(c.arguments));
    ASSERT_EQ(r.at("content").size(), 1u);
    EXPECT_EQ(r.at("content")[0].at("type"), "text");
    const std::string text = r.at("content")[0].at("text");
    if (c.accepted) {
      EXPECT_EQ(r.at("isError"), false);
      EXPECT_EQ(text, c.accepted);
      EXPECT_EQ(g_handler_runs, 1);
    } else {
      EXPECT_EQ(r.at("isError"), true);
      EXPECT_EQ(g_handler_runs, 0) << "the handler must not run on refused arguments";
      for (const char* w : c.refused_words) EXPECT_NE(text.find(w), std::string::npos) << w << " in " << text;
    }
  }
  // No arguments at all is the empty object; a tool without parameters takes nothing.
  EXPECT_EQ(answer(request("tools/call", {{"name", "blank"}})).at("result").at("isError"), false);
  EXPECT_EQ(answer(request("tools/call", {{"name", "blank"}, {"arguments", nullptr}})).at("result").at("isError"),
            false);
  const json r = call("blank", {{"q", 1}});
  EXPECT_EQ(r.at("isError"), true);
  EXPECT_NE(r.at("content")[0].at("text").get<std::string>().find("'q'"), std::string::npos);
}

TEST_F(McpLine, HandlerFailuresBecomeToolErrorsWithTheirMessage) {
  const auto out = handle_mcp_line(request("tools/call", {{"name", "fails"}}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find('\n'), std::string::npos);  // the message's newline stays escaped
  const json r = json::parse(*out).at("result");
  EXPECT_EQ(r.at("isError"), true);
  EXPECT_EQ(r.at("content")[0].at("text"), "캡처 실패: DISPLAY :99 unreachable\nsecond line \xef\xbf\xbd");

  const json odd = call("fails_oddly", json::object());
  EXPECT_EQ(odd.at("isError"), true);
  EXPECT_FALSE(odd.at("content")[0].at("text").get<std::string>().empty());

  // The session goes on after a failure.
  EXPECT_EQ(answer(request("ping", json::object())).at("result"), json::object());
}

TEST_F(McpLine, ImageResultsCarryBase64AndTheirMimeType) {
  const json r = call("picture", json::object());
  EXPECT_EQ(r, json::parse(R"({"content":[{"type":"image","data":"iVBORw0KGgoA/w==","mimeType":"image/png"}],
                                "isError":false})"));
}

TEST_F(McpLine, ImagesAreLimitedSoTheWholeLineFits) {
  using namespace mirevo::server;
  // An image exactly as large as the call allows.
  register_tool({"fitted", "Returns the largest image allowed.", {}, [](const Args&, const CallLimits& limits) {
                   ToolResult r;
                   r.content.push_back({Content::Kind::Image, {}, std::string(limits.image_bytes, 'x'), "image/jpeg"});
                   return r;
                 }});
  for (std::size_t limit : {std::size_t{100'000}, std::size_t{1'000'000}, std::size_t{1'000'003}})
    for (std::string id : {std::string("7"), "\"" + std::string(300, 'i') + "\""}) {
      set_max_result_bytes(limit);
      const auto line = handle_mcp_line(request("tools/call", {{"name", "fitted"}}, id));
      ASSERT_TRUE(line);
      const std::size_t with_end = line->size() + 1;
      EXPECT_LE(with_end, limit) << id.size();
      EXPECT_GT(with_end + 4, limit) << "room for 3 more bytes was left unused";
    }
  set_max_result_bytes(0);  // no limit
  EXPECT_TRUE(handle_mcp_line(request("tools/call", {{"name", "picture"}})));
  set_max_result_bytes(kDefaultMaxResultBytes);
}

// Every answer line keeps to the result limit, whatever makes it long: a
// text result, a refusal, a method's own answer, the request's id. An answer
// that cannot fit says so and still names its request; an id too long for
// any answer to name is refused before anything runs.
TEST_F(McpLine, EveryAnswerLineKeepsToTheLimit) {
  using namespace mirevo::server;
  // A text of the length asked for.
  register_tool({"text", "Returns a long text.", {{"n", ParamType::Integer, {}}}, [](const Args& a, const CallLimits&) {
                   ++g_handler_runs;
                   return text_result(std::string(static_cast<std::size_t>(a.integer(0)), 't'));
                 }});
  struct Case {
    const char* what;
    std::size_t limit;
    std::size_t id_bytes;  // a string id this long, quotes included
    std::string method;
    json params;
    enum { Result, ToolError, RpcError, Refused } want;
  };
  const json many_unknown = [] {
    json args = json::object();
    for (int i = 0; i < 2000; ++i) args["unknown_" + std::to_string(i)] = i;
    return json{{"name", "blank"}, {"arguments", args}};
  }();
  const Case cases[] = {
      {"a short text", 16384, 3, "tools/call", {{"name", "text"}, {"arguments", {{"n", 100}}}}, Case::Result},
      // 92 bytes of envelope around the text, with this id and the line end.
      {"a text that just fits", 16384, 3, "tools/call", {{"name", "text"}, {"arguments", {{"n", 16384 - 92}}}},
       Case::Result},
      {"a text one byte over", 16384, 3, "tools/call", {{"name", "text"}, {"arguments", {{"n", 16384 - 91}}}},
       Case::ToolError},
      {"2 MB of text", 1000000, 3, "tools/call", {{"name", "text"}, {"arguments", {{"n", 2000000}}}}, Case::ToolError},
      {"a text that fits only beside a short id", 100000, 99000, "tools/call",
       {{"name", "text"}, {"arguments", {{"n", 1000}}}}, Case::ToolError},
      {"the longest id answered", 100000, 100000 - kAnswerRoom - 34, "tools/call", {{"name", "blank"}}, Case::Result},
      {"an id one byte longer", 100000, 100000 - kAnswerRoom - 33, "tools/call", {{"name", "blank"}}, Case::Refused},
      {"a 2 MB id", 1000000, 2000000, "tools/call", {{"name", "blank"}}, Case::Refused},
      {"a 2 MB id on ping", 1000000, 2000000, "ping", json::object(), Case::Refused},
      {"a refusal listing 2000 arguments", 16384, 3, "tools/call", many_unknown, Case::RpcError},
      {"the tool list over a small limit", 600, 3, "tools/list", json::object(), Case::RpcError},
      {"2 MB of text without a limit", 0, 3, "tools/call", {{"name", "text"}, {"arguments", {{"n", 2000000}}}},
       Case::Result},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_max_result_bytes(c.limit);
    g_handler_runs = 0;
    const std::string id = "\"" + std::string(c.id_bytes - 2, 'i') + "\"";
    const auto line = handle_mcp_line(request(c.method, c.params, id));
    ASSERT_TRUE(line);
    if (c.limit) {
      EXPECT_LE(line->size() + 1, c.limit);
    }
    const json j = answer(request(c.method, c.params, id));
    switch (c.want) {
      case Case::Result:
        EXPECT_EQ(j.at("id"), id.substr(1, id.size() - 2));
        EXPECT_EQ(j.at("result").value("isError", false), false);
        break;
      case Case::ToolError: {
        EXPECT_EQ(j.at("id"), id.substr(1, id.size() - 2));
        EXPECT_EQ(j.at("result").at("isError"), true);
        const std::string text = j.at("result").at("content")[0].at("text");
        EXPECT_TRUE(text.starts_with("도구 결과가 결과 크기 한도(MIREVO_MAX_RESULT_BYTES)에 들어가지 않습니다: 응답 줄 "))
            << text;
        EXPECT_TRUE(text.ends_with("바이트, 한도 " + std::to_string(c.limit) + "바이트")) << text;
        break;
      }
      case Case::RpcError:
        EXPECT_EQ(j.at("id"), id.substr(1, id.size() - 2));
        EXPECT_EQ(j.at("error").at("code"), -32603);
        break;
      case Case::Refused:
        EXPECT_TRUE(j.at("id").is_null());
        EXPECT_EQ(j.at("error").at("code"), -32600);
        EXPECT_EQ(g_handler_runs, 0) << "the tool ran for a request that could not be answered";
        break;
    }
  }
  set_max_result_bytes(kDefaultMaxResultBytes);
}

TEST(Base64, MatchesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mirevo::server::base64_encode(in), out) << out;
}

// The encoder takes long inputs many bytes a step: every length around its
// step and its edges, and every byte value in every position of a group,
// against the encoding worked out one bit at a time.
TEST(Base64, LongInputsMatchABitByBitEncoding) {
  auto reference = [](const std::string& in) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t bit = 0; bit < 8 * in.size(); bit += 6) {
      int v = 0;
      for (std::size_t k = bit; k < bit + 6; ++k)
        v = 2 * v + (k < 8 * in.size() ? (static_cast<unsigned char>(in[k / 8]) >> (7 - k % 8)) & 1 : 0);
      out += alphabet[v];
    }
    while (out.size() % 4) out += '=';
    return out;
  };
  std::uint32_t seed = 12345;
  auto next_byte = [&] { return static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23); };
  std::vector<std::string> inputs;
  for (std::size_t n : {27, 28, 29, 30, 33, 34, 35, 51, 52, 53, 57, 58, 59, 100, 1000, 4099}) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += next_byte();
    inputs.push_back(s);
  }
  std::string every_value;
  for (int rep = 0; rep < 3; ++rep)
    for (int v = 0; v < 256; ++v) every_value += static_cast<char>(v), every_value += next_byte();
  inputs.push_back(every_value);
  for (std::size_t n = 0; n < 100; ++n) inputs.push_back(every_value.substr(n % 7, n));
  for (const std::string& in : inputs) EXPECT_EQ(mirevo::server::base64_encode(in), reference(in)) << in.size();
  std::string appended = "prefix:";
  mirevo::server::base64_append(appended, every_value);
  EXPECT_EQ(appended, "prefix:" + reference(every_value));
}

}  // namespace
