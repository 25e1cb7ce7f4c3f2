// JSON-RPC 2.0 envelope and dispatch for one message per line. It knows
// nothing of MCP or of file descriptors: one input line in, at most one
// output line out, so tests and fuzzers drive it as a plain function.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirevo::server {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Containers nested deeper than this are refused while parsing, before any
// code that recurses over the value (dump, destruction, the session) sees it.
inline constexpr int kMaxJsonDepth = 64;

// Thrown by a method to answer with this JSON-RPC error. The message goes to
// the peer verbatim, so it must not carry internal details.
struct RpcError : std::runtime_error {
  RpcError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

// A method's result as serialized JSON text on one line. Methods serialize
// for themselves so a large payload (a screenshot's base64) is written once
// instead of being escaped again by a generic serializer.
struct RawJson {
  std::string text;
};

// One request or notification, as the router sees it. `params` is an object
// or an array, or null when the message had none; `id` is the request's id as
// the response will spell it ("null" for a notification), so a method can
// tell how long its response line will be, or answer later by itself.
struct Call {
  const std::string& method;
  const nlohmann::json& params;
  std::string_view id;
  bool notification;
};

// Runs one method: its result, or nothing when the method answers later by
// itself (through result_line). Throws RpcError to answer with an error; any
// other exception becomes -32603 without its message.
using MethodRouter = std::function<std::optional<RawJson>(const Call& call)>;

// The longest response line, line end included, that handle_rpc_line may
// give (0: no limit); set once at start. Every answer must name its request,
// so a request whose id leaves less than kAnswerRoom bytes under the limit
// is refused as invalid, with id null, before anything runs; a result that
// does not fit is answered with an error naming the request instead.
void set_max_line_bytes(std::size_t bytes);
// What an answer may take beside its id: room for every error of this layer
// and for a method's short refusal.
inline constexpr std::size_t kAnswerRoom = 512;

// The response line (without its line end) for a result, wrapped in place.
std::string result_line(std::string_view id, std::string result);

// The bytes a response line adds around a result: the envelope with this id
// and the line end.
std::size_t result_line_overhead(std::string_view id);

// Handles one line (without its line ending). Returns the response line
// (without a line ending), or nothing for a notification and for a response
// the peer sent us. Never throws; every answer is UTF-8 JSON on one line.
//   - malformed JSON, invalid UTF-8, nesting over kMaxJsonDepth: -32700, id null
//   - valid JSON that is not a request object (a batch array included):
//     -32600, with the request's id when it is a string or a number, else null
//   - a notification (an object with a string "method" and no "id") never
//     gets an answer, whatever happens while it is handled
//   - ids echo as they came: numbers keep their original spelling
//   - with a line limit (set_max_line_bytes), an id too long to echo within
//     it: -32600, id null, and the method does not run; a result line over
//     the limit: -32603 with the request's id
std::optional<std::string> handle_rpc_line(std::string_view line, const MethodRouter& route);

// An error response with id null, for refusals made before a line is parsed
// (a line over the transport's size limit).
std::string rpc_error_line(int code, std::string_view message);

// Serializes `value` on one line as UTF-8; invalid UTF-8 in strings coming
// from outside the parser (a failure's message) is replaced, never thrown on.
std::string dump_line(const nlohmann::json& value);
std::string dump_line(const nlohmann::ordered_json& value);

}  // namespace mirevo::server
