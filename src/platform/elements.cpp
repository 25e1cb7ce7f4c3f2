// A backend without an accessibility client says so.
#include "platform/platform.h"

namespace mirevo::platform {

Elements Backend::elements(LogicalSize, std::size_t) {
  throw Error("이 데스크톱(" + name() + ")에서는 접근성 요소를 읽을 수 없습니다. 스크린샷으로 판단하세요.");
}

}  // namespace mirevo::platform
