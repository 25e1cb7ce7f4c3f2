// The tools beyond the eleven, each listed after them only when the setting
// MIREVO_EXTRA_TOOLS names it. Both observe: they work while control is
// paused or stopped, and a failure reaches the client as a tool error.
#include "control/elements.h"
#include "control/settings.h"
#include "control/zoom.h"
#include "server/catalogue.h"

namespace mirevo::server {
namespace {

// Room in a result for the zoom's text line beside its image.
constexpr std::size_t kTextRoom = 2048;

Param _whole(const char* name) { return Param{name, ParamType::Integer, std::nullopt}; }

}  // namespace

void register_extra_tools() {
  if (control::extra_tool(control::ExtraTool::Zoom))
    register_tool(Tool{
        "zoom",
        "마지막 스크린샷의 영역 (x1,y1)-(x2,y2)(스크린샷 픽셀, x2·y2는 제외)을 화면의 실제 해상도로 캡처해 "
        "돌려준다. 작은 글씨를 읽을 때 쓴다.\n"
        "함께 오는 한 줄이 확대 이미지의 픽셀이 스크린샷의 어느 픽셀인지 알려 준다. click/move 등의 좌표는 "
        "계속 스크린샷 픽셀로 준다.",
        {_whole("x1"), _whole("y1"), _whole("x2"), _whole("y2")},
        [](const Args& a, const CallLimits& limits) {
          const std::size_t budget = limits.image_bytes > kTextRoom ? limits.image_bytes - kTextRoom : 0;
          control::Zoomed z = control::zoom(a.point(0), a.point(2), budget);
          ToolResult r = text_result(control::zoom_text(a.point(0), a.point(2), z.mapping));
          r.content.push_back(
              Content{Content::Kind::Image, {}, std::move(z.picture.bytes), std::move(z.picture.mime_type)});
          return r;
        },
        ToolKind::Observes,
        "영역 확대",
    });
  if (control::extra_tool(control::ExtraTool::Elements))
    register_tool(Tool{
        "elements",
        "초점을 가진 창(과 그 앱의 다른 창)의 접근성 요소를 한 줄에 하나씩 돌려준다: 역할, 이름, 값·상태, "
        "스크린샷 픽셀 좌표의 상자와 중심.\n"
        "버튼이나 입력란을 누를 때 중심 좌표를 click에 그대로 쓰면 된다. 목록이 비면 스크린샷으로 판단한다.",
        {},
        [](const Args&, const CallLimits&) { return text_result(control::elements()); },
        ToolKind::Observes,
        "접근성 요소",
    });
}

}  // namespace mirevo::server
