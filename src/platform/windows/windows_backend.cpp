// The Windows backend: GDI captures of the primary monitor and frames from
// Desktop Duplication (falling back to GDI), SendInput for
// the pointer, the wheel and the keys, and every character beyond the
// layout as a Unicode key event (VK_PACKET), so text never goes through the
// clipboard.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/guardian.h"
#include "platform/utf8.h"
#include "platform/windows/windows.h"

namespace mirevo::platform::windows {
namespace {

constexpr std::uint32_t button_id(Button b) { return b == Button::Left ? 1 : b == Button::Middle ? 2 : 3; }

DWORD button_flag(Button b, bool down) {
  switch (b) {
    case Button::Left: return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case Button::Middle: return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    case Button::Right: return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
  }
  return 0;
}

// A pixel of the virtual desktop in SendInput's 0..65535: the middle of the
// pixel, so that either of the roundings Windows versions apply lands on it.
LONG normalised(double px, int origin, int extent) {
  if (extent <= 1) return 0;
  const double n = ((px - origin) * 65536.0 + 32768.0) / extent;
  return static_cast<LONG>(std::clamp(std::floor(n), 0.0, 65535.0));
}

// What a key does on the way down, to be undone on the way up.
struct HeldKey {
  VirtualKey key;
  std::vector<VirtualKey> modifiers;  // pressed for the key's level
};

class WindowsBackend final : public Backend {
 public:
  std::string name() const override { return "windows"; }

  Capture capture() override { return capture_gdi(); }
  std::unique_ptr<FrameSource> frame_source() override { return duplication_frames(); }
  DisplayInfo display() override { return primary_display(); }

  LogicalPoint pointer_position() override {
    POINT p{};
    if (!GetCursorPos(&p)) throw Error("포인터 위치를 알 수 없습니다 (잠긴 화면이나 보안 데스크톱?)");
    const double scale = primary_display().scale;
    return {static_cast<int>(std::lround(p.x / scale)), static_cast<int>(std::lround(p.y / scale))};
  }

  void move_pointer(LogicalPos to) override {
    const double scale = primary_display().scale;
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const double px = std::clamp(std::round(to.x * scale), static_cast<double>(vx), static_cast<double>(vx + vw - 1));
    const double py = std::clamp(std::round(to.y * scale), static_cast<double>(vy), static_cast<double>(vy + vh - 1));
    INPUT in = mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK,
                           normalised(px, vx, vw), normalised(py, vy, vh));
    send(&in, 1);
  }

  void button(Button b, bool down) override {
    const std::uint32_t id = button_id(b);
    if (down && buttons_.count(id)) return;
    if (!down && !buttons_.count(id)) return;
    if (down) guardian::hold(guardian::Hold::Button, id);
    INPUT in = mouse_input(button_flag(b, down));
    try {
      send(&in, 1);
    } catch (...) {
      if (down) guardian::let_go(guardian::Hold::Button, id);
      throw;
    }
    if (down) {
      buttons_.insert(id);
    } else {
      buttons_.erase(id);
      guardian::let_go(guardian::Hold::Button, id);
    }
  }

  // Windows makes a double click of two clicks within the double-click time
  // and distance itself: each click is a press and a release.
  void click(Button b, int) override {
    guardian::hold(guardian::Hold::Button, button_id(b));
    INPUT in[2] = {mouse_input(button_flag(b, true)), mouse_input(button_flag(b, false))};
    try {
      send(in, 2);
    } catch (...) {
      guardian::let_go(guardian::Hold::Button, button_id(b));
      throw;
    }
    guardian::let_go(guardian::Hold::Button, button_id(b));
  }

  // WHEEL_DELTA per notch; positive turns away from the user (up).
  void wheel(int notches) override {
    if (notches == 0) return;
    INPUT in = mouse_input(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(notches * WHEEL_DELTA));
    send(&in, 1);
  }

  void key(Key k, bool down) override {
    const std::uint32_t id = key_id(k);
    if (!down) {
      auto held = held_.find(id);
      if (held == held_.end()) return;  // never pressed by us
      const HeldKey h = held->second;
      held_.erase(held);
      std::vector<INPUT> ups{key_input(h.key.vk, false, h.key.extended)};
      for (auto it = h.modifiers.rbegin(); it != h.modifiers.rend(); ++it)
        ups.push_back(key_input(it->vk, false, it->extended));
      send(ups.data(), static_cast<UINT>(ups.size()));
      for (const VirtualKey& m : h.modifiers) guardian::let_go(guardian::Hold::Key, m.vk);
      guardian::let_go(guardian::Hold::Key, h.key.vk);
      return;
    }
    if (held_.count(id)) return;  // already down
    HeldKey h;
    if (k.kind == Key::Kind::Named) {
      h.key = named_key(static_cast<NamedKey>(k.code));
    } else {
      const auto lk = layout_key(static_cast<char32_t>(k.code));
      if (lk) {
        h.key = {lk->vk, false};
        // Only the modifiers of the key's own level (Shift for "!").
        if (lk->shift_state & 1) h.modifiers.push_back({VK_LSHIFT});
        if (lk->shift_state & 2) h.modifiers.push_back({VK_LCONTROL});
        if (lk->shift_state & 4) h.modifiers.push_back({VK_LMENU});
      }
    }
    if (h.key.vk == 0) throw Error(key_label(k) + "을(를) 누를 수 없습니다: 이 자판에 그 키가 없습니다");
    std::vector<INPUT> downs;
    for (const VirtualKey& m : h.modifiers) {
      guardian::hold(guardian::Hold::Key, m.vk);
      downs.push_back(key_input(m.vk, true, m.extended));
    }
    guardian::hold(guardian::Hold::Key, h.key.vk);
    downs.push_back(key_input(h.key.vk, true, h.key.extended));
    try {
      send(downs.data(), static_cast<UINT>(downs.size()));
    } catch (...) {
      for (const VirtualKey& m : h.modifiers) guardian::let_go(guardian::Hold::Key, m.vk);
      guardian::let_go(guardian::Hold::Key, h.key.vk);
      throw;
    }
    held_[id] = h;
  }

  // Every character: a key of the layout where it has one on a plain or a
  // shifted level, a Unicode key event otherwise.
  bool can_type(char32_t ch) override { return ch != 0 && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF); }

  void type_character(char32_t ch) override {
    std::vector<INPUT> in;
    std::vector<WORD> keys;
    auto stroke = [&](WORD vk) {
      in.push_back(key_input(vk, true));
      keys.push_back(vk);
    };
    if (ch == U'\n' || ch == U'\r') {
      stroke(VK_RETURN);
    } else if (ch == U'\t') {
      stroke(VK_TAB);
    } else if (const auto lk = ch >= 0x20 && ch != 0x7F ? layout_key(ch) : std::nullopt;
               lk && (lk->shift_state & ~1) == 0) {
      // Caps Lock turns a letter's level over; Shift gives the one asked.
      bool shift = lk->shift_state & 1;
      if ((GetKeyState(VK_CAPITAL) & 1) && IsCharAlphaW(static_cast<WCHAR>(ch))) shift = !shift;
      if (shift) stroke(VK_LSHIFT);
      stroke(lk->vk);
    }
    if (!in.empty()) {
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) in.push_back(key_input(*it, false));
      for (WORD vk : keys) guardian::hold(guardian::Hold::Key, vk);
      try {
        send(in.data(), static_cast<UINT>(in.size()));
      } catch (...) {
        for (WORD vk : keys) guardian::let_go(guardian::Hold::Key, vk);
        throw;
      }
      for (WORD vk : keys) guardian::let_go(guardian::Hold::Key, vk);
      return;
    }
    // UTF-16: a character beyond the BMP as its surrogate pair, each unit
    // down and up.
    wchar_t units[2];
    int n = 0;
    if (ch > 0xFFFF) {
      units[n++] = static_cast<wchar_t>(0xD800 + ((ch - 0x10000) >> 10));
      units[n++] = static_cast<wchar_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
    } else {
      units[n++] = static_cast<wchar_t>(ch);
    }
    for (int i = 0; i < n; ++i) in.push_back(unicode_input(units[i], true)), in.push_back(unicode_input(units[i], false));
    send(in.data(), static_cast<UINT>(in.size()));
  }

  void release_all() override {
    std::vector<INPUT> ups;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      ups.push_back(key_input(it->second.key.vk, false, it->second.key.extended));
      for (auto m = it->second.modifiers.rbegin(); m != it->second.modifiers.rend(); ++m)
        ups.push_back(key_input(m->vk, false, m->extended));
    }
    for (std::uint32_t id : buttons_)
      ups.push_back(mouse_input(button_flag(id == 1 ? Button::Left : id == 2 ? Button::Middle : Button::Right, false)));
    held_.clear();
    buttons_.clear();
    // No foreground check: letting go must reach whatever can be reached.
    if (!ups.empty()) SendInput(static_cast<UINT>(ups.size()), ups.data(), sizeof(INPUT));
    guardian::forget_all();
  }

  // The hooks' account, which tells our events from the person's by the
  // mark they carry.
  Hands hands() override {
    try {
      return person_hands(primary_display().scale);
    } catch (const Error&) {
      return {};  // no desktop: the action's own input says why
    }
  }

  TextEntry text_entry() override { return {}; }  // typed, never pasted

  void shutdown() override { release_all(); }

  // Windows keeps an injected key down after its sender dies.
  bool needs_guardian() const override { return true; }

  std::vector<CheckItem> check() override {
    std::vector<CheckItem> items;
    try {
      const DisplayInfo d = primary_display();
      items.push_back({true, true,
                       "Windows 데스크톱: 주 모니터 " + std::to_string(d.physical.w) + "x" +
                           std::to_string(d.physical.h) + " 픽셀, 배율 " +
                           std::to_string(static_cast<int>(std::lround(d.scale * 100))) + "%"});
    } catch (const Error& e) {
      items.push_back({false, true, e.what()});
      return items;
    }
    // Per-monitor awareness is what keeps every coordinate in physical
    // pixels; v2 adds the scaling of our own windows, which mirevo has none.
    const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
    const bool v2 = AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const bool aware = GetAwarenessFromDpiAwarenessContext(context) == DPI_AWARENESS_PER_MONITOR_AWARE;
    items.push_back({aware, true,
                     aware ? std::string("모니터별 DPI 인식") + (v2 ? "(v2)" : "(v1)") +
                                 ": 캡처와 입력이 물리 픽셀로 맞음"
                           : "모니터별 DPI 인식이 아님 — 배율이 100%가 아닌 화면에서 좌표가 어긋납니다"});
    HDESK desk = OpenInputDesktop(0, FALSE, GENERIC_READ);
    items.push_back({desk != nullptr, true,
                     desk ? "입력 데스크톱에 접근할 수 있음: 마우스와 키보드 입력을 보낼 수 있음"
                          : "입력 데스크톱에 접근할 수 없음 — 화면이 잠겼거나 서비스로 실행 중입니다"});
    if (desk) CloseDesktop(desk);
    return items;
  }

 private:
  static std::uint32_t key_id(Key k) { return (k.kind == Key::Kind::Named ? 0x80000000u : 0u) | k.code; }
  static std::string key_label(Key k) {
    if (k.kind == Key::Kind::Named) return "키";
    std::string s = "'";
    append_utf8(s, static_cast<char32_t>(k.code));
    return s + "' 키";
  }

  std::map<std::uint32_t, HeldKey> held_;
  std::set<std::uint32_t> buttons_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  // The manifest made the process per-monitor aware (v2) before its first
  // instruction; this covers a copy that lost its manifest.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  return std::make_unique<WindowsBackend>();
}

}  // namespace mirevo::platform::windows
