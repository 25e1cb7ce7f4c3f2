// The Windows frame source on this desktop: a window that appears is in the
// next frames, told as changed rows around it and not elsewhere. Natively
// the rows come from Desktop Duplication's rectangles; under Wine, whose
// duplication is a stub, from GDI captures compared row by row.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/windows/windows.h"

using namespace mirevo;
using namespace mirevo::platform;

namespace {

LRESULT CALLBACK paint_green(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT r;
    GetClientRect(w, &r);
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

TEST(WindowsFrames, AWindowThatAppearsIsToldAsTheRowsItCovers) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const bool duplication = windows::duplication_available();
  std::printf("frame source: %s\n", duplication ? "Desktop Duplication" : "GDI, compared row by row");
  auto source = windows::duplication_frames();
  const FrameSource::Frame first = source->next();
  ASSERT_GT(first.capture->width, 400);
  ASSERT_GT(first.capture->height, 300);
  // A still desktop's next frame: nothing changed, or little (a clock).
  const int top = 200, bottom = 300, left = 100, right = 400;
  WNDCLASSW wc{};
  wc.lpfnWndProc = paint_green;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"mirevo-frames-test";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"frames", WS_POPUP | WS_VISIBLE, left,
                           top, right - left, bottom - top, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(w);
  UpdateWindow(w);
  std::vector<char> changed(static_cast<std::size_t>(first.capture->height), 0);
  bool green = false, rows_known = true;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !green && std::chrono::steady_clock::now() < end;) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const FrameSource::Frame f = source->next();
    if (!f.changed) {
      rows_known = false;
      continue;
    }
    for (const RowRange& r : *f.changed)
      for (int y = r.begin; y < r.end; ++y) changed[static_cast<std::size_t>(y)] = 1;
    const std::uint8_t* p = f.capture->data() + static_cast<std::size_t>(250) * f.capture->stride + 4 * 250;
    green = p[0] < 16 && p[1] > 240 && p[2] < 16;
  }
  DestroyWindow(w);
  pump();
  ASSERT_TRUE(green) << "the window never showed in a frame";
  EXPECT_TRUE(rows_known);
  for (int y = top; y < bottom; ++y) ASSERT_TRUE(changed[static_cast<std::size_t>(y)]) << "row " << y << " not told";
  // Rows far from the window are not told as changed (only the window and
  // whatever else moved on the desktop meanwhile: far fewer than all).
  int told = 0;
  for (char c : changed) told += c;
  EXPECT_LT(told, first.capture->height / 2) << "every row told: the rows are not the window's";
}

}  // namespace
