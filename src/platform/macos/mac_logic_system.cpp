#include "platform/macos/mac_logic_system.h"

#include <sstream>

namespace mirevo::platform::macos {

std::string screen_recording_message() {
  return "macOS가 이 서버를 실행한 앱에 화면 기록 권한을 주지 않았습니다. 시스템 설정 → 개인정보 보호 및 보안 → "
         "화면 및 시스템 오디오 기록(이전 macOS에서는 '화면 기록')에서 이 서버를 실행한 앱(예: 터미널 앱, AI 비서의 "
         "데스크톱 앱, 코드 편집기)을 켜세요. 서버 자체는 보통 목록에 없습니다. 그런 다음 그 앱을 종료했다가 다시 "
         "여세요. macOS 15부터는 한 달에 한 번쯤 다시 물을 수 있는데, '허용'을 누르세요.";
}

std::string accessibility_message() {
  return "macOS가 이 서버를 실행한 앱에 손쉬운 사용 권한을 주지 않아, 보낸 마우스와 키보드 입력이 버려집니다. "
         "시스템 설정 → 개인정보 보호 및 보안 → 손쉬운 사용에서 이 서버를 실행한 앱(예: 터미널 앱, AI 비서의 "
         "데스크톱 앱, 코드 편집기)을 켜세요. 그래도 안 되면 그 앱을 다시 시작하세요.";
}

std::string post_events_message() {
  return "macOS가 이 서버를 실행한 앱에 입력 이벤트를 보낼 권한을 주지 않아, 보낸 마우스와 키보드 입력이 버려집니다. "
         "시스템 설정 → 개인정보 보호 및 보안 → 손쉬운 사용에서 이 서버를 실행한 앱(예: 터미널 앱, AI 비서의 "
         "데스크톱 앱, 코드 편집기)을 껐다가 다시 켜고, 그 앱을 다시 시작하세요.";
}

std::string input_monitoring_message() {
  return "입력 모니터링 권한 없음: 사람이 넘겨받는지 지켜볼 때 마우스와 스크롤만 보고 키보드는 보지 못합니다. "
         "시스템 설정 → 개인정보 보호 및 보안 → 입력 모니터링에서 이 서버를 실행한 앱을 켜고 다시 여세요.";
}

std::optional<Error> input_refusal(const InputGrants& grants) {
  if (!grants.accessibility) return Error(accessibility_message(), ErrorKind::Permission);
  if (!grants.post_events) return Error(post_events_message(), ErrorKind::Permission);
  return std::nullopt;
}

std::vector<CheckItem> permission_items(const PermissionState& state) {
  std::vector<CheckItem> items;
  items.push_back(state.input.accessibility ? CheckItem{true, true, "손쉬운 사용 권한 있음"}
                                            : CheckItem{false, true, accessibility_message()});
  items.push_back(state.input.post_events
                      ? CheckItem{true, true, "입력 이벤트를 보낼 권한(CGPreflightPostEventAccess) 있음"}
                      : CheckItem{false, true, post_events_message()});
  items.push_back(state.listen_events
                      ? CheckItem{true, false, "입력 모니터링 권한 있음: 사람이 넘겨받는지 키보드까지 지켜봅니다"}
                      : CheckItem{false, false, input_monitoring_message()});
  if (state.quarantine)
    items.push_back({false, false, quarantine_message(*state.quarantine, state.folder)});
  return items;
}

namespace {

// A word for a POSIX shell, whatever it holds.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string quarantine_message(const std::string& attribute, const std::string& folder) {
  // The third field names the application that downloaded the file.
  std::vector<std::string> fields;
  std::istringstream in(attribute);
  for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
  const std::string agent = fields.size() > 2 ? fields[2] : "";
  std::string out = "이 실행 파일에 격리 속성(com.apple.quarantine";
  if (!agent.empty()) out += ", " + agent + "에서 받음";
  out += ")이 붙어 있습니다. 공증되지 않은 파일이라 macOS의 Gatekeeper가 채팅 앱이 실행할 때 아무 말 없이 막을 수 "
         "있습니다. 이 번들을 믿는다면 터미널에서 xattr -dr com.apple.quarantine " +
         shell_quoted(folder) + " 를 실행하고 채팅 앱을 다시 여세요.";
  return out;
}

}  // namespace mirevo::platform::macos
