// The pointer and wheel tools. Each runs its action inside _guarded, so the
// assistant always gets one text back: done, blocked and why, or the error.
#include <optional>
#include <string>

#include "control/pointer.h"
#include "server/catalogue.h"
#include "server/guarded.h"

namespace mirevo::server {
namespace {

Param _whole(const char* name) { return Param{name, ParamType::Integer, std::nullopt}; }

const Param X = _whole("x"), Y = _whole("y");

}  // namespace

void register_pointer_tools() {
  register_tool({"move_mouse", "마우스를 화면의 (x,y) 픽셀로 이동(스크린샷 좌표 기준).", {X, Y},
                 [](const Args& a, const CallLimits&) {
                   const ImagePoint p = a.point(0);
                   return text_result(_guarded([&] { control::move_mouse(p); }, "이동 " + format_point(p)));
                 }, ToolKind::Acts, "마우스 이동"});
  register_tool({"click", "(x,y) 픽셀을 클릭. button: left/right/middle.",
                 {X, Y, Param{"button", ParamType::String, nlohmann::json("left")}},
                 [](const Args& a, const CallLimits&) {
                   const ImagePoint p = a.point(0);
                   const std::string& button = a.text(2);
                   return text_result(
                       _guarded([&] { control::click(p, button); }, "클릭 " + button + " " + format_point(p)));
                 }, ToolKind::Acts, "클릭"});
  register_tool({"double_click", "(x,y) 픽셀을 더블클릭.", {X, Y}, [](const Args& a, const CallLimits&) {
                   const ImagePoint p = a.point(0);
                   return text_result(_guarded([&] { control::double_click(p); }, "더블클릭 " + format_point(p)));
                 }, ToolKind::Acts, "더블클릭"});
  register_tool({"right_click", "(x,y) 픽셀을 우클릭.", {X, Y}, [](const Args& a, const CallLimits&) {
                   const ImagePoint p = a.point(0);
                   return text_result(_guarded([&] { control::right_click(p); }, "우클릭 " + format_point(p)));
                 }, ToolKind::Acts, "우클릭"});
  register_tool({"drag", "(x1,y1)에서 (x2,y2)로 드래그.", {_whole("x1"), _whole("y1"), _whole("x2"), _whole("y2")},
                 [](const Args& a, const CallLimits&) {
                   const ImagePoint from = a.point(0), to = a.point(2);
                   return text_result(_guarded([&] { control::drag(from, to); },
                                               "드래그 " + format_point(from) + "→" + format_point(to)));
                 }, ToolKind::Acts, "드래그"});
}

void register_scroll_tool() {
  register_tool({"scroll", "세로 스크롤. 양수=위, 음수=아래.", {_whole("amount")}, [](const Args& a, const CallLimits&) {
                   const long long amount = a.integer(0);
                   return text_result(_guarded([&] { control::scroll(amount); }, "스크롤 " + std::to_string(amount)));
                 }, ToolKind::Acts, "스크롤"});
}

}  // namespace mirevo::server
