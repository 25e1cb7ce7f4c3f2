#include "server/mcp_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "control/guard.h"
#include "control/screenshot.h"
#include "server/base64.h"
#include "server/catalogue.h"
#include "server/executor.h"
#include "server/jsonrpc.h"

namespace mirevo::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::size_t _max_result_bytes = kDefaultMaxResultBytes;
// The JSON-RPC layer's line limit is this one, from the start.
const bool _line_limit_set = (set_max_line_bytes(kDefaultMaxResultBytes), true);

// The protocol version initialize agreed on (its place in kProtocolVersions);
// the oldest until then, so a client that never says sees what the oldest
// version has. Read by the executors while the reader may write it.
std::atomic<std::size_t> _protocol{kProtocolVersions.size() - 1};

// Protocol versions are dates: later ones compare greater.
bool since(std::string_view version) { return kProtocolVersions[_protocol.load()] >= version; }

// Names the client made up are echoed in messages; a very long one is cut
// (on a UTF-8 boundary) so a refusal stays a short line.
std::string shown_name(const std::string& name) {
  constexpr std::size_t kMax = 64;
  if (name.size() <= kMax) return name;
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "…";
}

const char* schema_type(ParamType t) { return t == ParamType::Integer ? "integer" : "string"; }
const char* type_label(ParamType t) { return t == ParamType::Integer ? "integer(정수)" : "string(문자열)"; }

std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "문자열(string)";
    case json::value_t::object: return "객체(object)";
    case json::value_t::array: return "배열(array)";
    default: return dump_line(v);  // numbers, true/false, null: short and telling
  }
}

enum class IntCheck { Ok, NotInteger, OutOfRange };

// JSON Schema's integer: any number with a zero fraction, 683.0 included.
IntCheck to_int64(const json& v, std::int64_t& out) {
  switch (v.type()) {
    case json::value_t::number_integer:
      out = v.get<std::int64_t>();
      return IntCheck::Ok;
    case json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return IntCheck::OutOfRange;
      out = static_cast<std::int64_t>(u);
      return IntCheck::Ok;
    }
    case json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) return IntCheck::OutOfRange;
      if (std::trunc(d) != d) return IntCheck::NotInteger;
      // Both ends are open: -2^63 is also where integers just below the
      // int64 range (-9223372036854775809) land after rounding to double.
      if (d <= -9223372036854775808.0 || d >= 9223372036854775808.0) return IntCheck::OutOfRange;
      out = static_cast<std::int64_t>(d);
      return IntCheck::Ok;
    }
    default:
      return IntCheck::NotInteger;
  }
}

// Fills `args` with every declared parameter, converted and defaulted, and
// returns what is wrong with `given`, in declaration order, then the
// arguments the tool does not declare.
}  // namespace

std::vector<std::string> check_arguments(const Tool& tool, const json& given, Args& args) {
  std::vector<std::string> problems;
  std::vector<Args::Value> values;
  for (const Param& p : tool.params) {
    const auto it = given.find(p.name);
    if (it == given.end()) {
      if (!p.default_value)
        problems.push_back("필수 인자 '" + p.name + "'이(가) 없습니다 (" + type_label(p.type) + ")");
      else if (p.type == ParamType::Integer)
        values.emplace_back(p.default_value->get<std::int64_t>());
      else
        values.emplace_back(p.default_value->get<std::string>());
      continue;
    }
    if (p.type == ParamType::Integer) {
      std::int64_t n = 0;
      switch (to_int64(*it, n)) {
        case IntCheck::Ok: values.emplace_back(n); break;
        case IntCheck::NotInteger:
          problems.push_back("'" + p.name + "'은(는) " + type_label(p.type) + "여야 합니다 (받은 값: " +
                             describe_value(*it) + ")");
          break;
        case IntCheck::OutOfRange:
          problems.push_back("'" + p.name + "'은(는) 64비트 범위의 " + type_label(p.type) + "여야 합니다 (받은 값: " +
                             describe_value(*it) + ")");
          break;
      }
    } else if (it->is_string()) {
      values.emplace_back(it->get<std::string>());
    } else {
      problems.push_back("'" + p.name + "'은(는) " + type_label(p.type) + "이어야 합니다 (받은 값: " +
                         describe_value(*it) + ")");
    }
  }
  for (const auto& [name, value] : given.items()) {
    bool declared = false;
    for (const Param& p : tool.params) declared = declared || p.name == name;
    if (declared) continue;
    std::string accepted;
    for (const Param& p : tool.params) accepted += (accepted.empty() ? "" : ", ") + p.name;
    problems.push_back("'" + shown_name(name) + "'은(는) 이 도구에 없는 인자입니다 (" +
                       (accepted.empty() ? std::string("이 도구는 인자를 받지 않습니다") : "받는 인자: " + accepted) +
                       ")");
  }
  if (problems.empty()) args = Args(std::move(values));
  return problems;
}

namespace {

std::string render(const ToolResult& r) {
  // Sized once, with room for the JSON-RPC envelope and the line end that
  // are added around it later: fresh megabytes cost page faults on every
  // screenshot, so the image travels in this one buffer to the write.
  std::size_t size = 64;
  for (const Content& c : r.content) size += 64 + base64_size(c.data.size()) + c.text.size() + c.text.size() / 8;
  std::string out;
  out.reserve(size + 256);
  out += R"({"content":[)";
  bool first = true;
  for (const Content& c : r.content) {
    if (!first) out += ',';
    first = false;
    if (c.kind == Content::Kind::Text) {
      out += dump_line(ordered_json{{"type", "text"}, {"text", c.text}});
    } else {
      // base64 needs no escaping, so it goes in without a serializer pass.
      out += R"({"type":"image","data":")";
      base64_append(out, c.data);
      out += R"(","mimeType":)";
      out += dump_line(json(c.mime_type.empty() ? std::string("image/png") : c.mime_type));
      out += '}';
    }
  }
  out += R"(],"isError":)";
  out += r.is_error ? "true" : "false";
  if (r.structured && since("2025-06-18")) {
    out += R"(,"structuredContent":)";
    out += dump_line(*r.structured);
  }
  out += '}';
  return out;
}

// The longest wrapping render() gives one image.
std::size_t image_wrapping() {
  static const std::size_t wrapping = [] {
    ToolResult one;
    one.content.push_back(Content{Content::Kind::Image, {}, {}, "image/jpeg"});
    return render(one).size();
  }();
  return wrapping;
}

}  // namespace

// The line holds the image as base64 (4 characters for every 3 bytes) inside
// the image's wrapping.
std::size_t image_budget(std::string_view id) {
  if (_max_result_bytes == 0) return SIZE_MAX;
  const std::size_t fixed = image_wrapping() + result_line_overhead(id);
  if (_max_result_bytes <= fixed) return 0;
  return (_max_result_bytes - fixed) / 4 * 3;
}

std::size_t min_max_result_bytes(std::size_t limit, int target_width) {
  // A plain image compresses far more than 32 to 1: a limit above this
  // holds its answer, and nothing need be encoded to know.
  const std::size_t side = static_cast<std::size_t>(std::max(1, target_width));
  if (limit >= kMinMaxResultBytes + side * side * 3 / 32) return kMinMaxResultBytes;
  // What image_budget("1") then gives must hold the PNG.
  const std::size_t png = control::plainest_screenshot_bytes(target_width);
  return std::max(kMinMaxResultBytes, image_wrapping() + result_line_overhead("1") + (png + 2) / 3 * 4);
}

namespace {

ToolResult error_result(std::string message) {
  ToolResult r = text_result(std::move(message));
  r.is_error = true;
  return r;
}

RawJson initialize(const json& params) {
  std::size_t chosen = 0;
  if (params.is_object()) {
    if (const auto it = params.find("protocolVersion"); it != params.end() && it->is_string())
      for (std::size_t i = 0; i < kProtocolVersions.size(); ++i)
        if (it->get_ref<const std::string&>() == kProtocolVersions[i]) chosen = i;
  }
  _protocol = chosen;
  const std::string_view version = kProtocolVersions[chosen];
  const ordered_json result = {
      {"protocolVersion", version},
      {"capabilities", {{"tools", ordered_json::object()}}},
      {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
  };
  return {dump_line(result)};
}

RawJson list_tools() {
  ordered_json list = ordered_json::array();
  for (const Tool& tool : tools()) {
    ordered_json properties = ordered_json::object();
    ordered_json required = ordered_json::array();
    for (const Param& p : tool.params) {
      ordered_json prop = {{"type", schema_type(p.type)}};
      if (p.default_value)
        prop["default"] = *p.default_value;
      else
        required.push_back(p.name);
      properties[p.name] = std::move(prop);
    }
    ordered_json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    ordered_json entry = {{"name", tool.name}};
    // Titles and hints came with 2025-03-26, output schemas with 2025-06-18;
    // older sessions see the tools exactly as before.
    if (since("2025-03-26") && !tool.title.empty()) entry["title"] = tool.title;
    entry["description"] = tool.description;
    entry["inputSchema"] = std::move(schema);
    if (since("2025-06-18") && tool.output_schema) entry["outputSchema"] = *tool.output_schema;
    if (since("2025-03-26") && !tool.title.empty()) {
      const bool acts = tool.kind == ToolKind::Acts;
      ordered_json hints = {{"title", tool.title}, {"readOnlyHint", !acts}};
      if (acts) {
        hints["destructiveHint"] = true;
        hints["idempotentHint"] = false;
      }
      hints["openWorldHint"] = false;
      entry["annotations"] = std::move(hints);
    }
    list.push_back(std::move(entry));
  }
  return {dump_line(ordered_json{{"tools", std::move(list)}})};
}

// A tools/call that passed the checks: what to run and with what.
struct Prepared {
  const Tool* tool = nullptr;
  Args args;
  std::optional<json> progress_token;  // _meta.progressToken, when the client asked
};

// The checks of tools/call. Throws RpcError for a malformed call; an
// argument that does not fit is answered as a tool error (`refusal`).
Prepared prepare_call(const json& params, std::optional<RawJson>& refusal) {
  if (!params.is_object()) throw RpcError(kInvalidParams, "Invalid params: tools/call takes an object");
  const auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string())
    throw RpcError(kInvalidParams, "Invalid params: \"name\" must be a string");
  const std::string& name = name_it->get_ref<const std::string&>();
  const Tool* tool = find_tool(name);
  if (!tool) throw RpcError(kInvalidParams, "Unknown tool: " + shown_name(name));

  static const json kNoArguments = json::object();
  const json* given = &kNoArguments;
  if (const auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
    if (!it->is_object()) throw RpcError(kInvalidParams, "Invalid params: \"arguments\" must be an object");
    given = &*it;
  }

  Prepared p{tool, {}, std::nullopt};
  if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object())
    if (const auto token = meta->find("progressToken");
        token != meta->end() && (token->is_string() || token->is_number_integer() || token->is_number_unsigned()))
      p.progress_token = *token;
  if (auto problems = check_arguments(*tool, *given, p.args); !problems.empty()) {
    std::string text = "인자 오류(" + tool->name + "): ";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
    refusal = RawJson{render(error_result(std::move(text)))};
  }
  return p;
}

// A rendered result whose line, with this id, would be longer than the
// limit becomes a tool error that says so (images are made to fit before
// this; a text can only be refused). The error itself fits: the id was let
// through with kAnswerRoom to spare.
std::string within_limit(std::string rendered, std::string_view id) {
  const std::size_t line = rendered.size() + result_line_overhead(id);
  if (_max_result_bytes == 0 || line <= _max_result_bytes) return rendered;
  return render(error_result("도구 결과가 결과 크기 한도(MIREVO_MAX_RESULT_BYTES)에 들어가지 않습니다: 응답 줄 " +
                             std::to_string(line) + "바이트, 한도 " + std::to_string(_max_result_bytes) + "바이트"));
}

// The tool boundary: an observing tool lets its failure through, and the
// assistant gets the failure's own message as a tool error. A halted action
// (control::Halted) passes on: nobody is answered.
std::string run_call(const Prepared& p, std::string_view id) {
  ToolResult result;
  try {
    result = p.tool->handler(p.args, CallLimits{image_budget(id)});
  } catch (const control::Halted&) {
    throw;
  } catch (const std::exception& e) {
    result = error_result(e.what());
  } catch (...) {
    result = error_result("도구 실행 중 알 수 없는 오류");
  }
  return within_limit(render(result), id);
}

// ---- The live session: tool calls run on two executors and answer when
// done; the reader goes on reading meanwhile.

struct Job {
  bool acts = false;
  bool running = false;
  bool cancelled = false;
  // Control actions are numbered as they arrive; an observing call waits
  // until every control action that arrived before it is over, so that it
  // sees what they did (a screenshot after a click shows the click).
  std::uint64_t number = 0;  // acts: its own number
  std::uint64_t after = 0;   // observes: the last control action before it
};

struct Live {
  std::function<void(std::string)> send;
  std::mutex lock;  // guards everything below
  // In flight, by canonical id. A client that reuses an id still in flight
  // breaks the protocol; both requests are served and answered, and a
  // cancellation naming the id applies to each.
  std::map<std::string, std::vector<std::shared_ptr<Job>>> jobs;
  bool ending = false;
  std::uint64_t control_arrived = 0;
  std::uint64_t control_done = 0;  // control actions are over in arrival order
  std::condition_variable control_over;
  Executor control{"mirevo-control"};
  Executor observe{"mirevo-observe"};
};
Live* _live = nullptr;

// The same id however it was spelled, for answering and cancelling alike:
// 7, 7.0 and 7e0 are one id; "7" (a string) is another.
std::string canonical_id(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
      return std::to_string(static_cast<std::int64_t>(d));
  }
  return dump_line(v);
}
std::string canonical_id(std::string_view id_text) {
  const json v = json::parse(id_text, nullptr, false);
  return v.is_discarded() ? std::string(id_text) : canonical_id(v);
}

// Under _live->lock: the job is no longer in flight.
void forget_job(const std::string& key, const std::shared_ptr<Job>& job) {
  const auto it = _live->jobs.find(key);
  if (it == _live->jobs.end()) return;
  std::erase(it->second, job);
  if (it->second.empty()) _live->jobs.erase(it);
  if (job->acts && job->number > _live->control_done) {
    _live->control_done = job->number;
    _live->control_over.notify_all();
  }
}

void run_job(const std::shared_ptr<Job>& job, const Prepared& p, const std::string& id, const std::string& key) {
  {
    std::unique_lock lock(_live->lock);
    if (!job->acts)
      _live->control_over.wait(lock, [&] { return _live->control_done >= job->after || job->cancelled; });
    if (job->cancelled) {
      forget_job(key, job);
      return;
    }
    job->running = true;
    if (job->acts) control::clear_halt();
  }
  // Progress goes out from this thread before the answer does, so none can
  // follow it; at most ten a second, and none once cancelled.
  if (job->acts && p.progress_token) {
    control::set_progress([job, token = *p.progress_token, last = -1.0](double done, double total) mutable {
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      if (last >= 0 && now - last < 0.1) return;
      last = now;
      {
        std::lock_guard lock(_live->lock);
        if (job->cancelled) return;
      }
      const ordered_json note = {{"jsonrpc", "2.0"},
                                 {"method", "notifications/progress"},
                                 {"params", {{"progressToken", token}, {"progress", done}, {"total", total}}}};
      _live->send(dump_line(note));
    });
  }
  std::optional<std::string> line;
  try {
    line = result_line(id, run_call(p, id));
  } catch (const control::Halted&) {
  }
  control::set_progress(nullptr);
  bool answer = false;
  {
    std::lock_guard lock(_live->lock);
    answer = line && !job->cancelled;
    forget_job(key, job);
  }
  if (answer) _live->send(std::move(*line));
}

std::optional<RawJson> call_tool_later(const json& params, std::string_view id) {
  std::optional<RawJson> refusal;
  Prepared p = prepare_call(params, refusal);
  if (refusal) return refusal;
  const std::string key = canonical_id(id);
  auto job = std::make_shared<Job>();
  job->acts = p.tool->kind == ToolKind::Acts;
  {
    std::lock_guard lock(_live->lock);
    if (job->acts)
      job->number = ++_live->control_arrived;
    else
      job->after = _live->control_arrived;
    _live->jobs[key].push_back(job);
  }
  Executor& ex = job->acts ? _live->control : _live->observe;
  if (!ex.post([job, p = std::move(p), id = std::string(id), key] { run_job(job, p, id, key); })) {
    std::lock_guard lock(_live->lock);
    forget_job(key, job);
  }
  return std::nullopt;
}

// notifications/cancelled: a queued call is dropped, a running control
// action halts at its next step, and neither is answered. An unknown or
// finished id is ignored.
void cancel(const json& params) {
  if (!params.is_object()) return;
  const auto it = params.find("requestId");
  if (it == params.end() || !(it->is_string() || it->is_number())) return;
  std::lock_guard lock(_live->lock);
  const auto found = _live->jobs.find(canonical_id(*it));
  if (found == _live->jobs.end()) return;
  for (const auto& job : found->second) {
    job->cancelled = true;
    if (job->running && job->acts) control::request_halt();
  }
  _live->control_over.notify_all();  // an observing call waiting its turn goes at once
}

std::optional<RawJson> route(const Call& call) {
  const std::string& method = call.method;
  // A request sent without an id could be neither answered nor cancelled:
  // an invalid notification, which does nothing. Said once, on stderr, for
  // whoever looks into a client that waits for answers that never come.
  if (call.notification && !method.starts_with("notifications/")) {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::fprintf(stderr,
                   "mirevo: a request without an id (%s) was ignored: JSON-RPC runs and answers only requests "
                   "that carry an id\n",
                   dump_line(json(shown_name(method))).c_str());
      std::fflush(stderr);
    });
    return std::nullopt;
  }
  if (method == "tools/call") {
    if (_live) return call_tool_later(call.params, call.id);
    std::optional<RawJson> refusal;
    const Prepared p = prepare_call(call.params, refusal);
    if (refusal) return refusal;
    try {
      return RawJson{run_call(p, call.id)};
    } catch (const control::Halted&) {
      return std::nullopt;
    }
  }
  if (method == "tools/list") return list_tools();
  if (method == "ping") return RawJson{"{}"};
  if (method == "initialize") return initialize(call.params);
  if (method.starts_with("notifications/") && call.notification) {
    if (method == "notifications/cancelled" && _live) cancel(call.params);
    // initialized, progress and the rest: nothing to do.
    return RawJson{"{}"};
  }
  // Including a notifications/ method sent with an id: that is a request,
  // and no such request exists.
  throw RpcError(kMethodNotFound, "Method not found: " + shown_name(method));
}

}  // namespace

void set_max_result_bytes(std::size_t bytes) {
  _max_result_bytes = bytes;
  set_max_line_bytes(bytes);
}

std::optional<std::string> handle_mcp_line(std::string_view line) { return handle_rpc_line(line, route); }

void start_session(std::function<void(std::string)> send) {
  end_session();
  _live = new Live;
  _live->send = std::move(send);
}

void serve_line(std::string_view line) {
  if (auto answer = handle_rpc_line(line, route)) _live->send(std::move(*answer));
}

void end_session() {
  if (!_live) return;
  {
    std::lock_guard lock(_live->lock);
    _live->ending = true;
    for (auto& [key, list] : _live->jobs) {
      for (const auto& job : list) {
        if (!job->acts) continue;
        job->cancelled = true;
        if (job->running) control::request_halt();
      }
    }
  }
  _live->control.finish();
  _live->observe.finish();
  delete _live;
  _live = nullptr;
}

}  // namespace mirevo::server
