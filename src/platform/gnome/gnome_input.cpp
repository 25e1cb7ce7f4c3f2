#include "platform/gnome/gnome_input.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/wayland/keysyms.h"

namespace mirevo::platform::gnome {
namespace {
constexpr double kWarmUp = 0.2;
// Places we put the pointer lately, for telling our moves from the person's
// in the stream's lagging cursor reports.
constexpr std::size_t kRecentMoves = 256;
// How long after we left a place a report of it may still come: mutter
// sends the cursor with its frames, on a busy machine without a GPU one
// every 0.2 to 0.7 s and at times later.
constexpr double kReportLag = 3.0;
}  // namespace

void Input::wake() {
  send_key(XKB_KEY_Shift_L, true);
  send_key(XKB_KEY_Shift_L, false);
  session_.notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUp));
}

void Input::start_at(LogicalPoint p) {
  std::lock_guard lock(lock_);
  where_ = {static_cast<double>(p.x), static_cast<double>(p.y)};
  remember(p);
}

// The stream's cursor reports lag behind the moves we send, by a frame or
// (while mutter is busy painting) many: a report of a place we put the
// pointer is ours, and the pointer is where we last put it. Only while such
// a report may still be on its way, though: reports come in the order of
// our moves, so once one showed a place, no earlier one is ours, and none
// that we left longer than kReportLag ago. A report of any other place is
// someone else's doing, even one that lands on our path. A report is judged
// once: asked again before the next one comes, the answer stands.
LogicalPoint Input::pointer_position(std::optional<LogicalPoint> reported, unsigned long report) {
  std::lock_guard lock(lock_);
  const LogicalPoint mine{static_cast<int>(std::lround(where_.x)), static_cast<int>(std::lround(where_.y))};
  if (!reported) return mine;
  if (report != 0 && report == judged_) return judged_ours_ ? mine : *reported;
  judged_ = report;
  judged_ours_ = false;
  const double t = now();
  for (const Placed& p : recent_) {
    const bool may_show = p.number == placed_ || (p.number >= shown_ && t - p.left <= kReportLag);
    if (may_show && std::abs(reported->x - p.at.x) <= 1 && std::abs(reported->y - p.at.y) <= 1) {
      shown_ = std::max(shown_, p.number);
      judged_ours_ = true;
    }
  }
  return judged_ours_ ? mine : *reported;
}

void Input::move_pointer(LogicalPos to, PhysicalSize size) {
  if (!std::isfinite(to.x) || !std::isfinite(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
  session_.check_open();
  const double x = std::clamp(std::round(to.x), 0.0, static_cast<double>(size.w - 1));
  const double y = std::clamp(std::round(to.y), 0.0, static_cast<double>(size.h - 1));
  session_.notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", session_.stream_path().c_str(), x, y));
  std::lock_guard lock(lock_);
  where_ = {x, y};
  remember({static_cast<int>(x), static_cast<int>(y)});
}

void Input::button(Button b, bool down) {
  session_.check_open();
  send_button(b, down);
  std::lock_guard lock(lock_);
  if (down) {
    held_buttons_.push_back(b);
  } else {
    std::erase(held_buttons_, b);
  }
}

void Input::click(Button b) {
  session_.check_open();
  send_button(b, true);
  send_button(b, false);
}

void Input::wheel(int notches) {
  session_.check_open();
  // mutter's positive steps turn down; ours turn up.
  for (int i = 0; i < std::abs(notches); ++i)
    session_.notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, notches > 0 ? -1 : 1));
}

void Input::key(Key key, bool down) {
  session_.check_open();
  const unsigned sym = wayland::key_keysym(key);
  {
    std::lock_guard lock(lock_);
    if (!down && std::find(held_keys_.begin(), held_keys_.end(), sym) == held_keys_.end()) return;
  }
  send_key(sym, down);
  std::lock_guard lock(lock_);
  if (down) {
    held_keys_.push_back(sym);
  } else {
    held_keys_.erase(std::find(held_keys_.begin(), held_keys_.end(), sym));
  }
}

void Input::use_unicode_entry(bool gtk) {
  std::lock_guard lock(lock_);
  unicode_entry_ = gtk;
}

// mutter types a keysym only when its layout has a key for it (adding Shift
// where the key's level needs it); GTK's Unicode entry types the rest where
// the focus is in GTK.
bool Input::can_type(char32_t ch) {
  if (ch == U'\n' || ch == U'\r' || ch == U'\t') return true;
  if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0) || ch > 0x10FFFF || (ch >= 0xD800 && ch < 0xE000))
    return false;
  std::lock_guard lock(lock_);
  return unicode_entry_ || in_layout(wayland::char_keysym(ch));
}

void Input::type_character(char32_t ch) {
  session_.check_open();
  const unsigned sym = wayland::char_keysym(ch);
  if (in_layout(sym)) {
    send_key(sym, true);
    send_key(sym, false);
    return;
  }
  {
    std::lock_guard lock(lock_);
    if (!unicode_entry_) throw Error("키보드 배치에 없는 문자라 입력할 수 없습니다");
  }
  // Ctrl+Shift+U opens GTK's entry of a code point; space commits it.
  for (unsigned mod : {XKB_KEY_Control_L, XKB_KEY_Shift_L}) send_key(mod, true);
  send_key(XKB_KEY_u, true);
  send_key(XKB_KEY_u, false);
  for (unsigned mod : {XKB_KEY_Shift_L, XKB_KEY_Control_L}) send_key(mod, false);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(ch));
  for (const char* d = hex; *d; ++d) {
    send_key(static_cast<unsigned char>(*d), true);
    send_key(static_cast<unsigned char>(*d), false);
  }
  send_key(XKB_KEY_space, true);
  send_key(XKB_KEY_space, false);
}

void Input::release_all() {
  std::vector<Button> buttons;
  std::vector<unsigned> keys;
  {
    std::lock_guard lock(lock_);
    buttons.swap(held_buttons_);
    keys.swap(held_keys_);
  }
  if (!session_.open()) return;
  try {
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) send_button(*it, false);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) send_key(*it, false);
  } catch (const Error&) {
    // The session is gone, and with it everything it held.
  }
}

// Keeps the last kRecentMoves places we put the pointer, numbered, and when
// the pointer left each.
void Input::remember(LogicalPoint p) {
  if (!recent_.empty()) recent_[(next_recent_ + recent_.size() - 1) % recent_.size()].left = now();
  const Placed placed{p, 0, ++placed_};
  if (recent_.size() < kRecentMoves) {
    recent_.push_back(placed);
  } else {
    recent_[next_recent_] = placed;
  }
  next_recent_ = (next_recent_ + 1) % kRecentMoves;
}

void Input::send_button(Button b, bool down) {
  const int code = b == Button::Left ? BTN_LEFT : b == Button::Right ? BTN_RIGHT : BTN_MIDDLE;
  session_.notify("NotifyPointerButton", g_variant_new("(ib)", code, down));
}

void Input::send_key(unsigned sym, bool down) {
  session_.notify("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down));
}

bool Input::in_layout(unsigned sym) {
  std::call_once(layout_once_, [this] {
    // mutter's own default when the desktop has not set one.
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names = {nullptr, nullptr, nullptr, nullptr, nullptr};
    xkb_keymap* km = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    for (xkb_keycode_t kc = km ? xkb_keymap_min_keycode(km) : 1; km && kc <= xkb_keymap_max_keycode(km); ++kc)
      for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(km, kc, 0); ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(km, kc, 0, level, &syms);
        for (int i = 0; i < n; ++i) layout_.push_back(syms[i]);
      }
    std::sort(layout_.begin(), layout_.end());
    if (km) xkb_keymap_unref(km);
    if (ctx) xkb_context_unref(ctx);
  });
  return sym && std::binary_search(layout_.begin(), layout_.end(), sym);
}

}  // namespace mirevo::platform::gnome
