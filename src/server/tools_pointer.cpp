// The pointer and wheel tools. Each runs its action inside _guarded, so the
// assistant always gets one text back: done, blocked and why, or the error.
#include <cstdint>
#include <optional>
#include <string>

#include "control/pointer.h"
#include "server/catalogue.h"
#include "server/guarded.h"

namespace mirevo::server {
namespace {

long long _int(const Args& a, const char* name) { return a.at(name).get<std::int64_t>(); }

std::string _point(long long x, long long y) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

Param _whole(const char* name) { return Param{name, ParamType::Integer, std::nullopt}; }

const Param X = _whole("x"), Y = _whole("y");

}  // namespace

void register_pointer_tools() {
  register_tool({"move_mouse", "마우스를 화면의 (x,y) 픽셀로 이동(스크린샷 좌표 기준).", {X, Y},
                 [](const Args& a, const CallLimits&) {
                   const long long x = _int(a, "x"), y = _int(a, "y");
                   return text_result(_guarded([&] { control::move_mouse(x, y); }, "이동 " + _point(x, y)));
                 }});
  register_tool({"click", "(x,y) 픽셀을 클릭. button: left/right/middle.",
                 {X, Y, Param{"button", ParamType::String, nlohmann::json("left")}},
                 [](const Args& a, const CallLimits&) {
                   const long long x = _int(a, "x"), y = _int(a, "y");
                   const std::string button = a.at("button").get<std::string>();
                   return text_result(_guarded([&] { control::click(x, y, button); },
                                               "클릭 " + button + " " + _point(x, y)));
                 }});
  register_tool({"double_click", "(x,y) 픽셀을 더블클릭.", {X, Y}, [](const Args& a, const CallLimits&) {
                   const long long x = _int(a, "x"), y = _int(a, "y");
                   return text_result(_guarded([&] { control::double_click(x, y); }, "더블클릭 " + _point(x, y)));
                 }});
  register_tool({"right_click", "(x,y) 픽셀을 우클릭.", {X, Y}, [](const Args& a, const CallLimits&) {
                   const long long x = _int(a, "x"), y = _int(a, "y");
                   return text_result(_guarded([&] { control::right_click(x, y); }, "우클릭 " + _point(x, y)));
                 }});
  register_tool({"drag", "(x1,y1)에서 (x2,y2)로 드래그.", {_whole("x1"), _whole("y1"), _whole("x2"), _whole("y2")},
                 [](const Args& a, const CallLimits&) {
                   const long long x1 = _int(a, "x1"), y1 = _int(a, "y1");
                   const long long x2 = _int(a, "x2"), y2 = _int(a, "y2");
                   return text_result(_guarded([&] { control::drag(x1, y1, x2, y2); },
                                               "드래그 " + _point(x1, y1) + "→" + _point(x2, y2)));
                 }});
}

void register_scroll_tool() {
  register_tool({"scroll", "세로 스크롤. 양수=위, 음수=아래.", {_whole("amount")}, [](const Args& a, const CallLimits&) {
                   const long long amount = _int(a, "amount");
                   return text_result(_guarded([&] { control::scroll(amount); }, "스크롤 " + std::to_string(amount)));
                 }});
}

}  // namespace mirevo::server
