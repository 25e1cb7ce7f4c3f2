// SendInput, and the checks that keep a refused event from passing for a
// sent one.
#include <string>

#include "platform/windows/hands_account.h"
#include "platform/windows/windows.h"

namespace mirevo::platform::windows {
namespace {

// The integrity level (a mandatory label's RID) of a process's token; -1
// when it cannot be read.
long integrity_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return -1;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::string buf(size, '\0');
  long level = -1;
  if (size && GetTokenInformation(token, TokenIntegrityLevel, buf.data(), size, &size)) {
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buf.data())->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count > 0) level = static_cast<long>(*GetSidSubAuthority(sid, count - 1U));
  }
  CloseHandle(token);
  return level;
}

}  // namespace

void require_reachable_foreground() {
  const HWND front = GetForegroundWindow();
  if (!front) return;
  DWORD pid = 0;
  GetWindowThreadProcessId(front, &pid);
  if (pid == 0 || pid == GetCurrentProcessId()) return;
  static const long ours = integrity_of(GetCurrentProcess());
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return;
  const long theirs = integrity_of(process);
  CloseHandle(process);
  if (ours >= 0 && theirs > ours)
    throw Error("입력을 보낼 수 없습니다: 앞에 있는 창이 mirevo보다 높은 권한(관리자)으로 실행 중이라 Windows가 "
                "입력을 막습니다 (UIPI). 그 창을 닫거나 다른 창을 앞으로 가져오거나, mirevo를 같은 권한으로 "
                "실행하세요");
}

void send(INPUT* inputs, UINT n) {
  if (n == 0) return;
  require_reachable_foreground();
  const UINT sent = SendInput(n, inputs, sizeof(INPUT));
  if (sent != n)
    throw Error("입력을 보낼 수 없습니다: Windows가 입력을 받지 않았습니다 (잠긴 화면, 보안 데스크톱, 또는 더 높은 "
                "권한의 창 — UIPI; 오류 " +
                std::to_string(GetLastError()) + ")");
}

INPUT mouse_input(DWORD flags, LONG dx, LONG dy, DWORD data) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  in.mi.dwExtraInfo = kOurMark;
  return in;
}

INPUT key_input(WORD vk, bool down, bool extended) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.dwExtraInfo = kOurMark;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

INPUT unicode_input(wchar_t unit, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = static_cast<WORD>(unit);
  in.ki.dwExtraInfo = kOurMark;
  in.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

}  // namespace mirevo::platform::windows
