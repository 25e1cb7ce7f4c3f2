// The guardian's hold on a wlroots compositor: a connection of its own with
// a virtual pointer and a virtual keyboard, made at start (a new keyboard
// loses its first keys, so it must not be new when it is needed). The
// compositor keeps one seat whatever device an event comes from, so a
// release sent through these ends what the dead process's devices began.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/guardian.h"
#include "platform/wlroots/wlroots.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace mirevo::platform::wlroots {
namespace {

std::uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class Desk final : public guardian::Desk {
 public:
  Desk() {
    display_ = wl_display_connect(nullptr);
    if (!display_) throw Error("Wayland 디스플레이에 연결할 수 없습니다 (WAYLAND_DISPLAY)", ErrorKind::DisplayUnavailable);
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {&Desk::on_global, [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
    if (!seat_ || !pointer_manager_ || !keyboard_manager_)
      throw Error("컴포지터가 가상 포인터나 키보드를 제공하지 않습니다", ErrorKind::DisplayUnavailable);
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager_, seat_);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager_, seat_);
    upload_keymap();
    wl_display_roundtrip(display_);
  }
  ~Desk() override {
    if (display_) wl_display_disconnect(display_);
  }

  int fd() override { return display_ ? wl_display_get_fd(display_) : -1; }
  void drain() override {
    if (wl_display_dispatch(display_) < 0) {
      wl_display_disconnect(display_);
      display_ = nullptr;
    }
  }

  void release(const guardian::Held& held) override {
    if (!display_) return;
    for (auto b : held.buttons) {
      zwlr_virtual_pointer_v1_button(pointer_, now_ms(), b, WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(pointer_);
    }
    for (auto k : held.keys) zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), k, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (!held.keys.empty()) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    wl_display_roundtrip(display_);
  }

 private:
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* self = static_cast<Desk*>(data);
    const std::string_view i = interface;
    auto bind = [&](const wl_interface* what, uint32_t most) {
      return wl_registry_bind(registry, name, what, std::min(version, most));
    };
    if (i == wl_seat_interface.name && !self->seat_)
      self->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    else if (i == zwlr_virtual_pointer_manager_v1_interface.name)
      self->pointer_manager_ =
          static_cast<zwlr_virtual_pointer_manager_v1*>(bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (i == zwp_virtual_keyboard_manager_v1_interface.name)
      self->keyboard_manager_ =
          static_cast<zwp_virtual_keyboard_manager_v1*>(bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  }

  // The plain US map: a release needs only the key's code, but a virtual
  // keyboard sends nothing before it has a map.
  void upload_keymap() {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names us = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* km = ctx ? xkb_keymap_new_from_names(ctx, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = km ? xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (km) xkb_keymap_unref(km);
    if (ctx) xkb_context_unref(ctx);
    if (!text) throw Error("키보드 배치를 만들 수 없습니다");
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("mirevo-guardian-keymap", MFD_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (!ok) {
      if (fd >= 0) close(fd);
      throw Error("키보드 배치를 보낼 수 없습니다");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    close(fd);
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

}  // namespace

std::unique_ptr<guardian::Desk> guardian_desk() { return std::make_unique<Desk>(); }

}  // namespace mirevo::platform::wlroots
