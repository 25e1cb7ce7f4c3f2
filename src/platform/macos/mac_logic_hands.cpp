#include "platform/macos/mac_logic_hands.h"

#include <cmath>
#include <iterator>

namespace mirevo::platform::macos {
namespace {

constexpr std::int64_t kCapsLock = 0x39;  // kVK_CapsLock

}  // namespace

void HandsAccount::moved(double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  dx_ += dx;
  dy_ += dy;
}

void HandsAccount::button(int bit, bool down) {
  if (down)
    buttons_ |= bit;
  else
    buttons_ &= ~bit;
}

void HandsAccount::key(std::int64_t code, bool down) {
  if (down)
    keys_.insert(code);
  else
    keys_.erase(code);
}

void HandsAccount::modifier(std::int64_t code) {
  if (code == kCapsLock) return;
  if (!keys_.erase(code)) keys_.insert(code);
}

void HandsAccount::scrolled(double vertical, double horizontal, bool momentum) {
  if (momentum) return;
  if ((std::isfinite(vertical) && vertical != 0) || (std::isfinite(horizontal) && horizontal != 0)) scrolled_ = true;
}

HandsAccount::Taken HandsAccount::take(const std::function<bool(std::int64_t)>& key_down,
                                       const std::function<bool(int)>& button_down) {
  Taken t{dx_, dy_, false, scrolled_};
  dx_ = dy_ = 0;
  scrolled_ = false;
  std::erase_if(keys_, [&](std::int64_t code) { return !key_down(code); });
  for (int bit : {1, 2, 4})
    if ((buttons_ & bit) && !button_down(bit)) buttons_ &= ~bit;
  t.holding = !keys_.empty() || buttons_ != 0;
  return t;
}

TapPlan tap_plan(bool listen_allowed) {
  if (listen_allowed) return {};
  return {false,
          "mirevo: macOS가 이 서버를 실행한 앱에 입력 모니터링 권한을 주지 않아, 사람이 넘겨받는지 지켜볼 때 "
          "마우스와 스크롤만 보고 키보드는 보지 못합니다. 시스템 설정 → 개인정보 보호 및 보안 → 입력 모니터링에서 "
          "그 앱을 켜고 다시 여세요."};
}

}  // namespace mirevo::platform::macos
