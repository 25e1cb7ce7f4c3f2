// The tool catalogue: declarations and handlers, in registration order. It
// knows nothing of JSON-RPC; the MCP session generates tools/list from it and
// checks arguments against the declarations before a handler runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coords.h"

namespace mirevo::server {

enum class ParamType { Integer, String };

struct Param {
  std::string name;
  ParamType type = ParamType::Integer;
  std::optional<nlohmann::json> default_value;  // present: the parameter is optional
};

struct Content {
  enum class Kind { Text, Image } kind = Kind::Text;
  std::string text;       // Text
  std::string data;       // Image: raw bytes (base64 is the protocol's business)
  std::string mime_type;  // Image
};

struct ToolResult {
  std::vector<Content> content;
  bool is_error = false;
  // The same numbers as the text, for clients that read them as data
  // (sent to sessions that negotiated structured results).
  std::optional<nlohmann::ordered_json> structured;
};

// Arguments after validation: one value for every declared parameter, in
// declaration order, of its declared type, defaults filled in.
class Args {
 public:
  using Value = std::variant<std::int64_t, std::string>;
  Args() = default;
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}
  std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  // Two integers from i on, as the image point the assistant means.
  ImagePoint point(std::size_t i) const { return {integer(i), integer(i + 1)}; }

 private:
  std::vector<Value> values_;
};

// What a handler must keep to so its result reaches the client.
struct CallLimits {
  // Largest image a result may carry, in bytes before any transport
  // encoding, so that the whole response stays within what the client takes.
  std::size_t image_bytes = SIZE_MAX;
};

using Handler = std::function<ToolResult(const Args&, const CallLimits&)>;

// Observing tools run beside control actions; acting ones one at a time.
enum class ToolKind { Observes, Acts };

struct Tool {
  std::string name;
  std::string description;
  std::vector<Param> params;
  Handler handler;
  ToolKind kind = ToolKind::Observes;
  std::string title = {};                      // for people, in a client's list
  std::optional<nlohmann::ordered_json> output_schema = std::nullopt;  // of `structured`, when given
};

void register_tool(Tool tool);
const std::vector<Tool>& tools();
const Tool* find_tool(const std::string& name);
void clear_tools();  // tests

ToolResult text_result(std::string text);

// All eleven tools, in the order the client sees them, then the extra
// tools that the settings turn on.
void register_all_tools();
void register_observe_tools();   // screenshot, screen_size, cursor_position
void register_pointer_tools();   // move_mouse, click, double_click, right_click, drag
void register_keyboard_tools();  // type_text, press_key
void register_scroll_tool();     // scroll
void register_extra_tools();     // zoom, elements: each when MIREVO_EXTRA_TOOLS names it

}  // namespace mirevo::server
