// The server's keyboard map as XKB gives it, and the strokes in it: which key
// makes a symbol, and which modifiers its level needs on top of those in
// force.
#include <X11/keysym.h>

#include <algorithm>
#include <bit>

#include "platform/x11/x11_keys.h"

namespace mirevo::platform::x11 {
namespace {

bool is_locking(KeySym ks) {
  switch (ks) {
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
    case XK_Scroll_Lock:
    case XK_Kana_Lock:
    case XK_ISO_Lock:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level5_Lock:
    case XK_ISO_Group_Lock:
    case XK_ISO_Next_Group_Lock:
    case XK_ISO_Prev_Group_Lock:
    case XK_ISO_First_Group_Lock:
    case XK_ISO_Last_Group_Lock: return true;
    default: return false;
  }
}

int effective_group(XkbDescPtr xkb, int kc, int group) {
  const int groups = XkbKeyNumGroups(xkb, kc);
  return groups > 0 ? group % groups : 0;
}

int level_of(const XkbKeyTypeRec& type, unsigned mods) {
  const unsigned relevant = mods & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& e = type.map[i];
    if (e.active && e.mods.mask == relevant) return e.level;
  }
  return 0;
}

}  // namespace

bool has_symbols(XkbDescPtr xkb, int kc) {
  const int n = XkbKeyNumSyms(xkb, kc);
  const KeySym* syms = XkbKeySymsPtr(xkb, kc);
  return std::any_of(syms, syms + n, [](KeySym s) { return s != NoSymbol; });
}

Keymap load_keymap(Connection& c) {
  Keymap km;
  trap_begin();
  km.xkb.reset(XkbGetMap(c.dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  XkbStateRec state{};
  const Status st = XkbGetState(c.dpy, XkbUseCoreKbd, &state);
  trap_end(c, "키보드 배치를 읽을 수 없습니다");
  if (!km.xkb || !km.xkb->map || st != Success) {
    throw Error("X 디스플레이 " + display_label() +
                "(DISPLAY)의 키보드 배치를 읽을 수 없습니다: 서버에 XKB 확장이 없습니다");
  }
  km.group = state.group;
  km.state_mods = state.mods;
  XkbDescPtr xkb = km.xkb.get();
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const unsigned mods = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
    if (!mods || XkbKeyNumGroups(xkb, kc) == 0) continue;
    const KeySym ks = XkbKeySymEntry(xkb, kc, 0, effective_group(xkb, kc, km.group));
    if (ks == NoSymbol || is_locking(ks)) continue;
    for (int bit = 0; bit < 8; ++bit) {
      if ((mods & (1u << bit)) && !km.modifier_key[bit]) km.modifier_key[bit] = static_cast<KeyCode>(kc);
    }
  }
  return km;
}

std::optional<Stroke> find_stroke(const Keymap& km, KeySym ks, unsigned state_mods) {
  XkbDescPtr xkb = km.xkb.get();
  std::optional<Stroke> best;
  int best_cost = 99;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    if (XkbKeyNumGroups(xkb, kc) == 0) continue;
    const int g = effective_group(xkb, kc, km.group);
    const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, kc, g);
    for (int level = 0; level < type.num_levels; ++level) {
      if (XkbKeySymEntry(xkb, kc, level, g) != ks) continue;
      auto consider = [&](unsigned mask) {
        if (level_of(type, mask | state_mods) != level) return;
        const unsigned to_press = mask & ~state_mods;
        const int cost = std::popcount(to_press);
        if (cost >= best_cost) return;
        Stroke s{static_cast<KeyCode>(kc), {}};
        for (int bit = 0; bit < 8; ++bit) {
          if (!(to_press & (1u << bit))) continue;
          if (!km.modifier_key[bit]) return;
          s.modifiers.push_back(km.modifier_key[bit]);
        }
        best = std::move(s);
        best_cost = cost;
      };
      // Every combination of the type's modifiers, not only those listed for
      // this level: with Caps Lock on, the first level of a letter takes Shift.
      const unsigned all = type.mods.mask & 0xFF;
      for (unsigned mask = all;; mask = (mask - 1) & all) {
        consider(mask);
        if (mask == 0) break;
      }
    }
  }
  return best;
}

}  // namespace mirevo::platform::x11
