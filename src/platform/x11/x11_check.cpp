// The X11 backend's self-check (mirevo --check): one line per thing the
// tools need of the display.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

std::vector<CheckItem> check() {
  std::vector<CheckItem> items;
  Connection c;
  try {
    open(c);
  } catch (const Error& e) {
    items.push_back({false, true, e.what()});
    return items;
  }
  items.push_back({true, true, "X 디스플레이 " + display_label() + "에 연결됨 (Wayland 세션 아님)"});
  int event = 0, error = 0, major = 0, minor = 0;
  if (XTestQueryExtension(c.dpy, &event, &error, &major, &minor))
    items.push_back({true, true, "XTEST 확장: 마우스와 키보드 입력을 보낼 수 있음"});
  else
    items.push_back({false, true, "XTEST 확장이 없어 입력을 보낼 수 없음 — X 서버를 XTEST와 함께 실행하세요"});
  if (XShmQueryExtension(c.dpy))
    items.push_back({true, false, "MIT-SHM 확장: 공유 메모리로 빠르게 캡처함"});
  else
    items.push_back({false, false, "MIT-SHM 확장이 없음 — 캡처는 되지만 느립니다 (원격 X 서버?)"});
  if (XRRQueryExtension(c.dpy, &event, &error) && XRRQueryVersion(c.dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5)))
    items.push_back({true, false, "RandR 1.5: 주 모니터를 찾을 수 있음"});
  else
    items.push_back({false, false, "RandR 1.5가 없음 — 화면 전체를 주 모니터로 봅니다"});
  close(c);
  return items;
}

}  // namespace mirevo::platform::x11
