// The Windows backend's parts (internal to platform/windows/ and its
// factory). Windows 10 1903 or later; the process is per-monitor DPI aware
// (v2) from its manifest on, so captures, SendInput and the cursor all speak
// physical pixels. Logical points here are physical pixels divided by the
// primary monitor's scale (its DPI / 96): at 150 % a 2880x1800 screen is
// 1920x1200 points, as a Retina Mac's; at 100 % points are pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace mirevo::platform::windows {

std::unique_ptr<Backend> make_backend();

// The guardian's own hold on the desktop: SendInput releases of what the
// main process held (windows_guardian.cpp).
std::unique_ptr<guardian::Desk> guardian_desk();

// ---- Screen (windows_screen.cpp); any thread.

// The primary monitor: its size in physical pixels and its scale.
DisplayInfo primary_display();
// GDI capture of the primary monitor (the screen DC; the cursor is not in
// it), B, G, R, X.
Capture capture_gdi();

// Frames of the primary monitor with the rows that changed, from DXGI
// Desktop Duplication's dirty and move rectangles, and GDI captures compared
// row by row where duplication is not to be had (windows_duplication.cpp).
std::unique_ptr<FrameSource> duplication_frames();
// Whether Desktop Duplication of the primary monitor can be had now.
bool duplication_available();

// ---- Keys (windows_keys.cpp).

struct VirtualKey {
  WORD vk = 0;
  bool extended = false;  // KEYEVENTF_EXTENDEDKEY
};
// The virtual key of a named key; 0 when Windows has none.
VirtualKey named_key(NamedKey k);
// The key of the current layout that gives `ch`, with the modifiers of its
// level (VkKeyScanEx's high byte: 1 Shift, 2 Ctrl, 4 Alt); nullopt when the
// layout has none.
struct LayoutKey {
  WORD vk = 0;
  BYTE shift_state = 0;
};
std::optional<LayoutKey> layout_key(char32_t ch);

// ---- The person's hands (windows_hands.cpp); the control thread.

// What the person did with their own mouse and keyboard since the last
// call, from low-level hooks (started on the first call); `moved` in
// logical points at `scale`, nullopt while the hooks cannot run.
Hands person_hands(double scale);

// ---- Input (windows_input.cpp); the control thread.

// Every event built here carries our mark (hands_account.h), which tells
// it from the person's.
INPUT mouse_input(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0);
// Sends the events; throws Error with a Korean message when the system
// refused them (another desktop is in front, or a window of higher
// integrity: UIPI), never reports a refused event as sent.
void send(INPUT* inputs, UINT n);
INPUT key_input(WORD vk, bool down, bool extended = false);
INPUT unicode_input(wchar_t unit, bool down);
// Refuses (Error) when the window in front belongs to a process of higher
// integrity than ours, whose input Windows drops silently.
void require_reachable_foreground();

}  // namespace mirevo::platform::windows
