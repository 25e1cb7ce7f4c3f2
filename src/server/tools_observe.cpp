// The observing tools. They answer whatever the state of the pause and stop
// switches, and they do not catch: a failed capture reaches the MCP layer,
// which reports it to the client as a tool error with the failure's message.
#include "control/geometry.h"
#include "control/screenshot.h"
#include "server/catalogue.h"
#include "server/reports.h"

namespace mirevo::server {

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
  });
  register_tool(Tool{
      "screen_size",
      "스크린샷 픽셀 크기 / 논리 좌표 크기 / 스케일 배율을 반환.",
      {},
      [](const Args&, const CallLimits&) { return text_result(report_text(control::screen_size())); },
  });
  register_tool(Tool{
      "cursor_position",
      "현재 마우스 커서 위치(스크린샷 픽셀 기준 및 논리 좌표).",
      {},
      [](const Args&, const CallLimits&) { return text_result(report_text(control::cursor_position())); },
  });
}

}  // namespace mirevo::server
