// The Windows end-to-end tests' oracle: a window that paints known colours
// and writes down, one line each, the input it gets, into the file named by
// its first argument (flushed at once):
//   ready L T R B            the window's screen rectangle, once shown
//   down left|right|middle X Y / up ... / dbl left X Y   (screen pixels)
//   wheel DELTA X Y
//   key down|up VK CTRL SHIFT ALT   (modifier states as the window saw them)
//   text HEX                 its text so far, UTF-8 in hex, after each change
// Usage: winprobe LOG LEFT TOP WIDTH HEIGHT [noise]
// The window's left half is red (#ff0000), its right half blue (#0000ff),
// with a green (#00ff00) band across the bottom quarter; with "noise", it is
// a noisy grey ramp instead, a photo's texture that keeps a PNG large.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace {

FILE* _log = nullptr;
bool _noise = false;
std::wstring _text;

void note(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(_log, fmt, args);
  va_end(args);
  std::fputc('\n', _log);
  std::fflush(_log);
}

void note_text() {
  const int n = WideCharToMultiByte(CP_UTF8, 0, _text.data(), static_cast<int>(_text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, _text.data(), static_cast<int>(_text.size()), utf8.data(), n, nullptr, nullptr);
  std::string hex;
  char b[3];
  for (unsigned char c : utf8) std::snprintf(b, sizeof b, "%02x", c), hex += b;
  note("text %s", hex.c_str());
}

void note_mouse(HWND w, const char* what, const char* button, LPARAM lp) {
  POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  ClientToScreen(w, &p);
  note("%s %s %ld %ld", what, button, p.x, p.y);
}

void note_key(const char* what, WPARAM vk) {
  note("key %s %u %d %d %d", what, static_cast<unsigned>(vk), (GetKeyState(VK_CONTROL) & 0x8000) ? 1 : 0,
       (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, (GetKeyState(VK_MENU) & 0x8000) ? 1 : 0);
}

LRESULT CALLBACK on_message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      if (_noise) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof info.bmiHeader, r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        std::vector<std::uint32_t> px(static_cast<std::size_t>(r.right) * static_cast<std::size_t>(r.bottom));
        std::uint32_t x = 2463534242u;  // xorshift32
        // A grey ramp with a little noise on every channel: a photo's
        // texture, which PNG keeps large and JPEG makes small.
        for (std::size_t i = 0; i < px.size(); ++i) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          const std::uint32_t base = static_cast<std::uint32_t>(i % static_cast<std::size_t>(r.right)) * 200 /
                                     static_cast<std::uint32_t>(r.right);
          px[i] = (base + (x & 31)) << 16 | (base + (x >> 8 & 31)) << 8 | (base + (x >> 16 & 31));
        }
        SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(r.right), static_cast<DWORD>(r.bottom), 0, 0, 0,
                          static_cast<UINT>(r.bottom), px.data(), &info, DIB_RGB_COLORS);
        EndPaint(w, &ps);
        return 0;
      }
      const LONG mid = r.right / 2, band = r.bottom - r.bottom / 4;
      auto fill = [&](LONG l, LONG t, LONG rr, LONG b, COLORREF c) {
        RECT area{l, t, rr, b};
        HBRUSH brush = CreateSolidBrush(c);
        FillRect(dc, &area, brush);
        DeleteObject(brush);
      };
      fill(0, 0, mid, band, RGB(255, 0, 0));
      fill(mid, 0, r.right, band, RGB(0, 0, 255));
      fill(0, band, r.right, r.bottom, RGB(0, 255, 0));
      EndPaint(w, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: note_mouse(w, "down", "left", lp); return 0;
    case WM_LBUTTONUP: note_mouse(w, "up", "left", lp); return 0;
    case WM_LBUTTONDBLCLK: note_mouse(w, "dbl", "left", lp); return 0;
    case WM_RBUTTONDOWN: note_mouse(w, "down", "right", lp); return 0;
    case WM_RBUTTONUP: note_mouse(w, "up", "right", lp); return 0;
    case WM_MBUTTONDOWN: note_mouse(w, "down", "middle", lp); return 0;
    case WM_MBUTTONUP: note_mouse(w, "up", "middle", lp); return 0;
    case WM_MOUSEWHEEL:
      note("wheel %d %d %d", GET_WHEEL_DELTA_WPARAM(wp), static_cast<short>(LOWORD(lp)),
           static_cast<short>(HIWORD(lp)));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: note_key("down", wp); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: note_key("up", wp); break;
    case WM_CHAR:
      if (wp == '\b') {
        if (!_text.empty()) _text.pop_back();
      } else if (wp == '\r') {
        _text += L'\n';
      } else if (wp >= 0x20 || wp == '\t') {
        _text += static_cast<wchar_t>(wp);
      } else {
        return 0;  // control characters of chords (Ctrl+A) are no text
      }
      // A surrogate pair's first half waits for its second.
      if (wp < 0xD800 || wp > 0xDBFF) note_text();
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 6) return 2;
  _log = _wfopen(argv[1], L"wb");
  if (!_log) return 2;
  _noise = argc > 6 && std::wstring(argv[6]) == L"noise";
  const int left = _wtoi(argv[2]), top = _wtoi(argv[3]), width = _wtoi(argv[4]), height = _wtoi(argv[5]);
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = on_message;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = L"mirevo-probe";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"mirevo probe", WS_POPUP | WS_VISIBLE, left, top, width,
                           height, nullptr, nullptr, instance, nullptr);
  if (!w) return 2;
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  SetForegroundWindow(w);
  SetFocus(w);
  RECT r;
  GetWindowRect(w, &r);
  note("ready %ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
