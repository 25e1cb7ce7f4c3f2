#include "platform/macos/mac_logic_system.h"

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

}  // namespace mirevo::platform::macos
