#include "control/keyboard.h"
#include "control/text.h"
#include "server/catalogue.h"
#include "server/guarded.h"

namespace mirevo::server {

void register_keyboard_tools() {
  register_tool({"type_text", "현재 포커스된 곳에 문자열을 타이핑(영문/기호 위주).",
                 {Param{"text", ParamType::String, std::nullopt}}, [](const Args& args, const CallLimits&) {
                   const std::string& text = args.text(0);
                   // The answer shows the text bare and cut without a mark; the
                   // log entry quotes it and marks the cut.
                   const std::string head =
                       control::utf8_valid(text) ? control::first_code_points(text, control::kPreviewLength) : text;
                   return text_result(_guarded([&] { control::type_text(text); }, "입력: " + head));
                 }, ToolKind::Acts, "텍스트 입력"});
  register_tool({"press_key", "키 입력. 예: 'enter', 'esc', 'tab', 'cmd+space', 'ctrl+c'. 조합은 '+'로 연결.",
                 {Param{"keys", ParamType::String, std::nullopt}}, [](const Args& args, const CallLimits&) {
                   const std::string& keys = args.text(0);
                   return text_result(_guarded([&] { control::press_key(keys); }, "키: " + keys));
                 }, ToolKind::Acts, "키 누르기"});
}

}  // namespace mirevo::server
