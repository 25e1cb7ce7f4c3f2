// The MCP session on top of the JSON-RPC layer: initialize, ping,
// tools/list, tools/call and notifications/cancelled, served from the tool
// catalogue. Arguments are checked against a tool's declaration before its
// handler runs.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/catalogue.h"

namespace mirevo::server {

inline constexpr std::string_view kServerName = "mirevo";
// serverInfo's version: the project's, set in CMakeLists.txt.
inline constexpr std::string_view kServerVersion = MIREVO_VERSION;

// Newest first: a client asking for a version not listed gets the newest.
inline constexpr std::array<std::string_view, 4> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};

// Some clients refuse a tool result larger than 1 MB ("Tool result is too
// large"); 10^6 bytes is under that whether they mean 10^6 or 2^20.
inline constexpr std::size_t kDefaultMaxResultBytes = 1'000'000;

// The longest response line a tool call may produce, line end included;
// 0 means no limit. Images are made to fit (see control::screenshot); any
// other result that would not fit is answered with a tool error saying so,
// and a request whose id alone leaves no room for an answer is refused
// (see set_max_line_bytes). Set once at start, before the first line.
void set_max_result_bytes(std::size_t bytes);
// How large a single image may be so that the result line that answers the
// request with this id (its JSON text) stays within the limit.
std::size_t image_budget(std::string_view id);
// The smallest limit other than 0: room for the answers of initialize and
// tools/list, which are not cut.
inline constexpr std::size_t kMinMaxResultBytes = 16 * 1024;
// The smallest limit other than 0 for screenshots `target_width` pixels
// wide: kMinMaxResultBytes, or more where the answer to a screenshot of a
// plain screen needs more (control::plainest_screenshot_bytes); below it no
// screenshot could ever be answered. Costs an encode of a plain image when
// the limit is within reach of it, nothing otherwise.
std::size_t min_max_result_bytes(std::size_t limit, int target_width);

// Converts `given` (a JSON object) to the tool's arguments: every declared
// parameter of its declared type, defaults filled in. Returns what is wrong,
// in declaration order, then the arguments the tool does not declare; `args`
// is set only when nothing is.
std::vector<std::string> check_arguments(const Tool& tool, const nlohmann::json& given, Args& args);

// One line from the client in, at most one line back (see handle_rpc_line),
// tool calls run in place. Requests before initialize are served as well.
// For tests and fuzzing; the program serves with the calls below.
std::optional<std::string> handle_mcp_line(std::string_view line);

// The live session. Tool calls run on two executor threads, control actions
// one at a time in arrival order on one, observing calls on the other (so a
// screenshot never waits behind a drag), and are answered through `send`
// when done, in whatever order they finish; everything else is answered at
// once. `send` is called from several threads.
void start_session(std::function<void(std::string line)> send);
void serve_line(std::string_view line);
// The client is gone or the program is ending: control actions still queued
// are dropped, a running one halts at its next step, nothing of them is
// answered; observing calls finish. Returns when both executors are done.
void end_session();

}  // namespace mirevo::server
