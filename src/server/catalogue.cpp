#include "server/catalogue.h"

namespace mirevo::server {
namespace {
std::vector<Tool> _tools;
}

void register_tool(Tool tool) { _tools.push_back(std::move(tool)); }
const std::vector<Tool>& tools() { return _tools; }

const Tool* find_tool(const std::string& name) {
  for (const auto& t : _tools)
    if (t.name == name) return &t;
  return nullptr;
}

void clear_tools() { _tools.clear(); }

ToolResult text_result(std::string text) {
  ToolResult r;
  r.content.push_back(Content{Content::Kind::Text, std::move(text), {}, {}});
  return r;
}

void register_all_tools() {
  register_observe_tools();
  register_pointer_tools();
  register_keyboard_tools();
  register_scroll_tool();
  register_extra_tools();
}

}  // namespace mirevo::server
