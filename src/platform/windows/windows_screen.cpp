// The primary monitor's geometry, and its capture through GDI: BitBlt from
// the screen DC, which works in every session (remote ones, Wine) and leaves
// the cursor out.
#include <shellscalingapi.h>

#include <cmath>
#include <cstring>

#include "platform/windows/windows.h"

namespace mirevo::platform::windows {
namespace {

struct ScreenDc {
  HDC screen = GetDC(nullptr);
  HDC memory = screen ? CreateCompatibleDC(screen) : nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  ScreenDc() = default;
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (previous) SelectObject(memory, previous);
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

}  // namespace

DisplayInfo primary_display() {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  if (w <= 0 || h <= 0)
    throw Error("화면 크기를 알 수 없습니다: 이 세션에 데스크톱이 없습니다 (서비스나 잠긴 화면?)",
                ErrorKind::DisplayUnavailable);
  // The primary monitor is the one at the origin.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi_x = 96, dpi_y = 96;
  if (!primary || FAILED(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
  DisplayInfo d;
  d.physical = {w, h};
  d.scale = dpi_x / 96.0;
  d.logical = {static_cast<int>(std::lround(w / d.scale)), static_cast<int>(std::lround(h / d.scale))};
  return d;
}

Capture capture_gdi() {
  const DisplayInfo d = primary_display();
  ScreenDc dc;
  if (!dc.screen || !dc.memory)
    throw Error("화면을 캡처할 수 없습니다: 화면의 장치 컨텍스트를 열 수 없습니다", ErrorKind::DisplayUnavailable);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = d.physical.w;
  info.bmiHeader.biHeight = -d.physical.h;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dc.bitmap = CreateDIBSection(dc.screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dc.bitmap || !bits) throw Error("화면을 캡처할 수 없습니다: 비트맵을 만들 수 없습니다");
  dc.previous = SelectObject(dc.memory, dc.bitmap);
  // CAPTUREBLT: layered windows (menus, tooltips) are in the picture too.
  if (!BitBlt(dc.memory, 0, 0, d.physical.w, d.physical.h, dc.screen, 0, 0, SRCCOPY | CAPTUREBLT))
    throw Error("화면을 캡처할 수 없습니다: BitBlt이 실패했습니다 (잠긴 화면이나 보안 데스크톱?)",
                ErrorKind::DisplayUnavailable);
  GdiFlush();
  Capture c;
  c.width = d.physical.w;
  c.height = d.physical.h;
  c.stride = 4 * c.width;
  c.pixels.resize(static_cast<std::size_t>(c.stride) * static_cast<std::size_t>(c.height));
  std::memcpy(c.pixels.data(), bits, c.pixels.size());
  return c;
}

}  // namespace mirevo::platform::windows
