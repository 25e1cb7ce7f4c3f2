// The observing tools. They answer whatever the state of the pause and stop
// switches, and they do not catch: a failed capture reaches the MCP layer,
// which reports it to the client as a tool error with the failure's message.
#include "control/geometry.h"
#include "control/screenshot.h"
#include "server/catalogue.h"
#include "server/reports.h"

namespace mirevo::server {
namespace {

using json = nlohmann::ordered_json;

// {"type":"object","properties":{a:int,b:int},"required":[a,b]}
json pair_schema(const char* a, const char* b) {
  return {{"type", "object"},
          {"properties", {{a, {{"type", "integer"}}}, {b, {{"type", "integer"}}}}},
          {"required", {a, b}}};
}

json record_schema(std::initializer_list<std::pair<const char*, json>> members) {
  json properties = json::object(), required = json::array();
  for (const auto& [name, schema] : members) {
    properties[name] = schema;
    required.push_back(name);
  }
  return {{"type", "object"}, {"properties", properties}, {"required", required}};
}

}  // namespace

void register_observe_tools() {
  register_tool(Tool{
      "screenshot",
      "지금 화면을 캡처해 PNG 이미지로 반환한다.\n"
      "이후 click/move 등의 x,y 좌표는 **이 이미지의 픽셀 좌표**를 그대로 쓰면 된다.",
      {},
      [](const Args&, const CallLimits& limits) {
        control::Picture shot = control::screenshot(limits.image_bytes);
        ToolResult r;
        r.content.push_back(Content{Content::Kind::Image, {}, std::move(shot.bytes), std::move(shot.mime_type)});
        return r;
      },
      ToolKind::Observes,
      "화면 캡처",
  });
  register_tool(Tool{
      "screen_size",
      "스크린샷 픽셀 크기 / 논리 좌표 크기 / 스케일 배율을 반환.",
      {},
      [](const Args&, const CallLimits&) {
        const control::SizeReport r = control::screen_size();
        ToolResult out = text_result(report_text(r));
        out.structured = json{{"image_px", {{"w", r.image.w}, {"h", r.image.h}}},
                              {"physical_px", {{"w", r.physical.w}, {"h", r.physical.h}}},
                              {"logical", {{"w", r.logical.w}, {"h", r.logical.h}}}};
        return out;
      },
      ToolKind::Observes,
      "화면 크기",
      record_schema({{"image_px", pair_schema("w", "h")},
                     {"physical_px", pair_schema("w", "h")},
                     {"logical", pair_schema("w", "h")}}),
  });
  register_tool(Tool{
      "cursor_position",
      "현재 마우스 커서 위치(스크린샷 픽셀 기준 및 논리 좌표).",
      {},
      [](const Args&, const CallLimits&) {
        const control::CursorReport r = control::cursor_position();
        ToolResult out = text_result(report_text(r));
        out.structured = json{{"image_px", {{"x", r.image.x}, {"y", r.image.y}}},
                              {"logical", {{"x", r.logical.x}, {"y", r.logical.y}}}};
        return out;
      },
      ToolKind::Observes,
      "커서 위치",
      record_schema({{"image_px", pair_schema("x", "y")}, {"logical", pair_schema("x", "y")}}),
  });
}

}  // namespace mirevo::server
