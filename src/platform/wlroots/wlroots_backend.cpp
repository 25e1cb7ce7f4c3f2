#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/guardian.h"
#include "platform/wayland/keysyms.h"
#include "platform/wlroots/wlroots.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace mirevo::platform::wlroots {
namespace {


// A capture that takes longer is a hung one: an error, never a hung call.
constexpr int kCaptureTimeoutMs = 5000;
// A new virtual keyboard loses its first keys, and a new keymap reaches
// clients in their own time: wait this long after either.
constexpr double kKeyboardWarmUp = 0.3;
constexpr double kKeymapSettle = 0.05;

std::uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void pause_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A key code and whether its level needs Shift.
struct Stroke {
  xkb_keycode_t code = 0;
  bool shift = false;
};

class WlrootsBackend final : public Backend {
 public:
  ~WlrootsBackend() override { disconnect(); }

  // Connects and binds; false (with `why`) when something needed is missing.
  bool connect(std::string& why) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      why = "Wayland 디스플레이에 연결할 수 없습니다 (WAYLAND_DISPLAY)";
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {&WlrootsBackend::on_global, [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    if (!roundtrip_within(kConnectLimit)) {
      why = "Wayland 컴포지터가 연결을 받고도 " + std::to_string(static_cast<int>(kConnectLimit)) +
            "초 안에 응답하지 않습니다 (WAYLAND_DISPLAY)";
      return false;
    }
    if (!output_ || !shm_ || !seat_) why = "컴포지터에 출력, 공유 메모리 또는 시트가 없습니다";
    else if (!screencopy_) why = "컴포지터가 wlr-screencopy를 제공하지 않습니다";
    else if (!pointer_manager_) why = "컴포지터가 wlr-virtual-pointer를 제공하지 않습니다";
    else if (!keyboard_manager_) why = "컴포지터가 virtual-keyboard를 제공하지 않습니다";
    if (!why.empty()) return false;
    static const wl_output_listener output_listener = {
        [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
        [](void* self, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
          if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<WlrootsBackend*>(self)->mode_ = {w, h};
        },
        [](void*, wl_output*) {},
        [](void* self, wl_output*, int32_t scale) { static_cast<WlrootsBackend*>(self)->output_scale_ = scale; },
        [](void*, wl_output*, const char*) {},
        [](void*, wl_output*, const char*) {},
    };
    wl_output_add_listener(output_, &output_listener, this);
    if (xdg_output_manager_) {
      xdg_output_ = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, output_);
      static const zxdg_output_v1_listener xdg_listener = {
          [](void*, zxdg_output_v1*, int32_t, int32_t) {},
          [](void* self, zxdg_output_v1*, int32_t w, int32_t h) {
            static_cast<WlrootsBackend*>(self)->logical_ = {w, h};
          },
          [](void*, zxdg_output_v1*) {},
          [](void*, zxdg_output_v1*, const char*) {},
          [](void*, zxdg_output_v1*, const char*) {},
      };
      zxdg_output_v1_add_listener(xdg_output_, &xdg_listener, this);
    }
    if (!roundtrip_within(kConnectLimit)) {
      why = "Wayland 컴포지터가 출력의 크기를 알려 주지 않습니다";
      return false;
    }
    if (logical_.w <= 0) logical_ = {mode_.w / std::max(1, output_scale_), mode_.h / std::max(1, output_scale_)};
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager_, seat_);
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names us = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* base = xkb_ ? xkb_keymap_new_from_names(xkb_, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!base) {
      why = "키보드 배치(xkbcommon, us)를 만들 수 없습니다";
      return false;
    }
    char* text = xkb_keymap_get_as_string(base, XKB_KEYMAP_FORMAT_TEXT_V1);
    base_text_ = text ? text : "";
    free(text);
    set_keymap(base);
    return true;
  }

  std::string name() const override { return "wlroots"; }
  // A wlroots compositor keeps a dead client's virtual buttons and keys down.
  bool needs_guardian() const override { return true; }

  Capture capture() override {
    std::lock_guard lock(lock_);
    check_connection();
    Shot f;
    copy_output(capture_buffer_, f);
    return to_capture(f, static_cast<const std::uint8_t*>(capture_buffer_.map));
  }

  std::unique_ptr<FrameSource> frame_source() override { return std::make_unique<Frames>(*this); }

  DisplayInfo display() override {
    std::lock_guard lock(lock_);
    check_connection();
    return {{mode_.w, mode_.h}, logical_, logical_.w ? static_cast<double>(mode_.w) / logical_.w : 1.0};
  }

  // No protocol reports the pointer: this is where the program last put it.
  LogicalPoint pointer_position() override {
    std::lock_guard lock(lock_);
    return {static_cast<int>(std::lround(where_.x)), static_cast<int>(std::lround(where_.y))};
  }
  // Nor the person's hand: nothing of it can be seen, so nothing adds up.
  Hands hands() override { return {LogicalPos{0, 0}, false}; }

  void move_pointer(LogicalPos to) override {
    if (!std::isfinite(to.x) || !std::isfinite(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
    std::lock_guard lock(lock_);
    check_connection();
    // Frame pixels against the frame's size as the extent: the compositor
    // maps them onto its layout whatever the scale.
    const double sx = logical_.w ? static_cast<double>(mode_.w) / logical_.w : 1.0;
    const double sy = logical_.h ? static_cast<double>(mode_.h) / logical_.h : 1.0;
    const auto px = static_cast<uint32_t>(std::clamp(std::lround(to.x * sx), 0L, static_cast<long>(mode_.w - 1)));
    const auto py = static_cast<uint32_t>(std::clamp(std::lround(to.y * sy), 0L, static_cast<long>(mode_.h - 1)));
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), px, py, static_cast<uint32_t>(mode_.w),
                                            static_cast<uint32_t>(mode_.h));
    zwlr_virtual_pointer_v1_frame(pointer_);
    flush();
    where_ = {px / sx, py / sy};
  }

  void button(Button b, bool down) override {
    std::lock_guard lock(lock_);
    check_connection();
    send_button(b, down);
    if (down) {
      held_buttons_.push_back(b);
    } else {
      std::erase(held_buttons_, b);
    }
  }

  void click(Button b, int) override {
    std::lock_guard lock(lock_);
    check_connection();
    send_button(b, true);
    send_button(b, false);
  }

  void wheel(int notches) override {
    std::lock_guard lock(lock_);
    check_connection();
    // Wayland's positive is down; ours is up.
    const int step = notches > 0 ? -1 : 1;
    for (int i = 0; i < std::abs(notches); ++i) {
      zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                            wl_fixed_from_int(15 * step), step);
      zwlr_virtual_pointer_v1_frame(pointer_);
    }
    flush();
  }

  void key(Key key, bool down) override {
    std::lock_guard lock(lock_);
    check_connection();
    const xkb_keysym_t sym = wayland::key_keysym(key);
    if (!down) {
      auto it = std::find_if(held_keys_.begin(), held_keys_.end(), [&](const Held& h) { return h.key == key; });
      if (it == held_keys_.end()) return;
      const Held h = *it;
      held_keys_.erase(it);
      send_key(h.stroke.code, false);
      if (h.stroke.shift) send_key(shift_code_, false);
      return;
    }
    // A named key is pressed as it is; a character key with Shift when its
    // level needs it ("ctrl+!" is Control+Shift+1).
    const Stroke s = stroke_for(sym, Settle::Wait);
    if (s.shift) send_key(shift_code_, true);
    send_key(s.code, true);
    held_keys_.push_back({key, s});
  }

  bool can_type(char32_t ch) override {
    if (ch == U'\n' || ch == U'\r' || ch == U'\t') return true;
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) return false;
    return xkb_utf32_to_keysym(ch) != XKB_KEY_NoSymbol;
  }

  void prepare_character(char32_t ch) override {
    std::lock_guard lock(lock_);
    check_connection();
    stroke_for(wayland::char_keysym(ch), Settle::Later);
  }

  void type_character(char32_t ch) override {
    std::lock_guard lock(lock_);
    check_connection();
    const Stroke s = stroke_for(wayland::char_keysym(ch), Settle::Wait);
    if (s.shift) send_key(shift_code_, true);
    send_key(s.code, true);
    send_key(s.code, false);
    if (s.shift) send_key(shift_code_, false);
  }

  void release_all() override {
    std::lock_guard lock(lock_);
    if (!display_ || broken()) return;
    for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it) send_button(*it, false);
    held_buttons_.clear();
    for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) {
      send_key(it->stroke.code, false);
      if (it->stroke.shift) send_key(shift_code_, false);
    }
    held_keys_.clear();
    flush();
  }

  TextEntry text_entry() override { return {false, {"wl-paste", "-n"}, {"wl-copy"}, {}}; }

  void shutdown() override {
    release_all();
    std::lock_guard lock(lock_);
    if (display_) wl_display_roundtrip(display_);
  }

  std::vector<CheckItem> check() override {
    std::lock_guard lock(lock_);
    return {{true, true, "Wayland 컴포지터(wlroots)에 연결됨: 출력 " + std::to_string(mode_.w) + "x" +
                             std::to_string(mode_.h) + ", 배율 " + std::to_string(output_scale_)},
            {true, true, "wlr-screencopy: 화면을 캡처할 수 있음"},
            {true, true, "wlr-virtual-pointer와 virtual-keyboard: 입력을 보낼 수 있음 (모든 문자를 키보드로 입력)"},
            {true, false, "포인터 위치를 알려 주는 프로토콜이 없어 마지막으로 옮긴 위치를 보고합니다"}};
  }

 private:
  // What the compositor says of one screencopy frame.
  struct Shot {
    uint32_t format = 0, w = 0, h = 0, stride = 0, flags = 0;
    bool described = false, ready = false, failed = false;
  };

  static void listen(zwlr_screencopy_frame_v1* frame, Shot* shot) {
    static const zwlr_screencopy_frame_v1_listener listener = {
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t w, uint32_t h, uint32_t stride) {
          auto* f = static_cast<Shot*>(data);
          f->format = format, f->w = w, f->h = h, f->stride = stride, f->described = true;
        },
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) { static_cast<Shot*>(data)->flags = flags; },
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
          static_cast<Shot*>(data)->ready = true;
        },
        [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Shot*>(data)->failed = true; },
        [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    };
    zwlr_screencopy_frame_v1_add_listener(frame, &listener, shot);
  }

  // A shared-memory buffer kept from one capture to the next: making 20 MB
  // of it, and the compositor faulting it in, cost more than the copy.
  struct ShmBuffer {
    uint32_t format = 0, w = 0, h = 0, stride = 0;
    void* map = MAP_FAILED;
    std::size_t bytes = 0;
    wl_shm_pool* pool = nullptr;
    wl_buffer* buffer = nullptr;
  };

  static void drop(ShmBuffer& b) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
    if (b.pool) wl_shm_pool_destroy(b.pool);
    if (b.map != MAP_FAILED) munmap(b.map, b.bytes);
    b = {};
  }

  // The buffer for frames as `f` describes them, made anew when it differs.
  wl_buffer* buffer_for(ShmBuffer& b, const Shot& f) {
    if (b.buffer && b.format == f.format && b.w == f.w && b.h == f.h && b.stride == f.stride) return b.buffer;
    drop(b);
    const std::size_t bytes = static_cast<std::size_t>(f.stride) * f.h;
    const int fd = memfd_create("mirevo-capture", MFD_CLOEXEC);
    void* map = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0)
      map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      if (fd >= 0) close(fd);
      throw Error("화면을 캡처할 수 없습니다: 공유 메모리를 만들 수 없습니다");
    }
    b.map = map, b.bytes = bytes;
    b.pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(bytes));
    close(fd);
    b.buffer = wl_shm_pool_create_buffer(b.pool, 0, static_cast<int32_t>(f.w), static_cast<int32_t>(f.h),
                                         static_cast<int32_t>(f.stride), f.format);
    b.format = f.format, b.w = f.w, b.h = f.h, b.stride = f.stride;
    return b.buffer;
  }

  // The output's next frame into `into`, waited for. Under lock_.
  void copy_output(ShmBuffer& into, Shot& f) {
    zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(screencopy_, 0, output_);
    listen(frame, &f);
    try {
      wait_until([&] { return f.described || f.failed; });
      if (f.failed || !f.w || !f.h) throw Error("화면을 캡처할 수 없습니다: 컴포지터가 거부했습니다");
      zwlr_screencopy_frame_v1_copy(frame, buffer_for(into, f));
      wait_until([&] { return f.ready || f.failed; });
      if (!f.ready) throw Error("화면을 캡처할 수 없습니다: 컴포지터가 복사에 실패했습니다");
    } catch (...) {
      zwlr_screencopy_frame_v1_destroy(frame);
      throw;
    }
    zwlr_screencopy_frame_v1_destroy(frame);
  }

  // Everything the compositor has sent so far, dispatched. Under lock_.
  void sync() {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    try {
      wait_until([&] { return done; });
    } catch (...) {
      wl_callback_destroy(callback);
      throw;
    }
    wl_callback_destroy(callback);
  }

  // Frames for one consumer. A screencopy frame asked for with damage stays
  // pending in the compositor until the output changes: while it is pending,
  // the screen is as the last frame showed it, and the frame is that one
  // again at the cost of a round trip. Once it has come (or when nothing is
  // known), the output is copied afresh into the kept buffer, only the rows
  // that differ from the last frame are taken over and reported, and a new
  // frame with damage is asked for. A change is therefore never missed; the
  // frame that came holds damage up to some moment before the fresh copy,
  // which can make the next frame one more copy that finds nothing new.
  class Frames final : public FrameSource {
   public:
    explicit Frames(WlrootsBackend& b) : b_(b) {}
    ~Frames() override {
      std::lock_guard lock(b_.lock_);
      if (!b_.display_) return;
      disarm();
      drop(buffer_);
    }

    Frame next() override {
      std::lock_guard lock(b_.lock_);
      b_.check_connection();
      if (watch_ && known_) {
        b_.sync();
        if (!watch_shot_.ready && !watch_shot_.failed) return {&last_, std::vector<RowRange>{}};
      }
      disarm();
      const bool known = known_;
      known_ = false;
      Shot f;
      b_.copy_output(buffer_, f);
      std::optional<std::vector<RowRange>> changed = take(f, known);
      arm();
      known_ = true;
      return {&last_, std::move(changed)};
    }

    void forget() override { known_ = false; }

   private:
    // The kept buffer's rows into last_, as the seam lays pixels out; the
    // rows that differ when the last frame had the same size and `known`.
    std::optional<std::vector<RowRange>> take(const Shot& f, bool known) {
      const int w = static_cast<int>(f.w), h = static_cast<int>(f.h);
      const bool compare = known && last_.width == w && last_.height == h && last_.stride == static_cast<int>(f.stride);
      if (!compare) {
        last_ = to_capture(f, static_cast<const std::uint8_t*>(buffer_.map));
        return std::nullopt;
      }
      const bool flip = f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
      const bool swap = f.format == WL_SHM_FORMAT_XBGR8888 || f.format == WL_SHM_FORMAT_ABGR8888;
      const std::size_t row_bytes = 4 * static_cast<std::size_t>(w);
      std::vector<std::uint8_t> row(swap ? row_bytes : 0);
      std::vector<RowRange> changed;
      for (int y = 0; y < h; ++y) {
        const auto* src = static_cast<const std::uint8_t*>(buffer_.map) +
                          static_cast<std::size_t>(flip ? h - 1 - y : y) * f.stride;
        if (swap) {
          for (std::size_t x = 0; x < row_bytes; x += 4)
            row[x] = src[x + 2], row[x + 1] = src[x + 1], row[x + 2] = src[x], row[x + 3] = src[x + 3];
          src = row.data();
        }
        std::uint8_t* dst = last_.pixels.data() + static_cast<std::size_t>(y) * f.stride;
        if (std::memcmp(dst, src, row_bytes) == 0) continue;
        std::memcpy(dst, src, row_bytes);
        if (!changed.empty() && changed.back().end == y)
          changed.back().end = y + 1;
        else
          changed.push_back({y, y + 1});
      }
      return changed;
    }

    // A frame with damage, into the same buffer: the compositor writes it
    // only once the output changes, and the buffer is read only right after
    // a fresh copy, with no such frame pending.
    void arm() {
      // Version 1 compositors copy only at once: every frame is a fresh copy.
      if (zwlr_screencopy_manager_v1_get_version(b_.screencopy_) < 2) return;
      watch_shot_ = {};
      watch_ = zwlr_screencopy_manager_v1_capture_output(b_.screencopy_, 0, b_.output_);
      listen(watch_, &watch_shot_);
      try {
        b_.wait_until([&] { return watch_shot_.described || watch_shot_.failed; });
      } catch (...) {
        disarm();
        throw;
      }
      if (watch_shot_.failed || watch_shot_.format != buffer_.format || watch_shot_.w != buffer_.w ||
          watch_shot_.h != buffer_.h || watch_shot_.stride != buffer_.stride) {
        disarm();  // the output changed meanwhile: the next frame copies afresh
        return;
      }
      zwlr_screencopy_frame_v1_copy_with_damage(watch_, buffer_.buffer);
      b_.flush();
    }

    void disarm() {
      if (watch_) zwlr_screencopy_frame_v1_destroy(watch_);
      watch_ = nullptr;
    }

    WlrootsBackend& b_;
    ShmBuffer buffer_;
    zwlr_screencopy_frame_v1* watch_ = nullptr;
    Shot watch_shot_;
    bool known_ = false;  // last_ is the screen as of the pending watch's start
    Capture last_;
  };
  struct Held {
    Key key;
    Stroke stroke;
  };
  enum class Settle { Wait, Later };

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* self = static_cast<WlrootsBackend*>(data);
    const std::string_view i = interface;
    auto bind = [&](const wl_interface* what, uint32_t most) {
      return wl_registry_bind(registry, name, what, std::min(version, most));
    };
    if (i == wl_shm_interface.name && !self->shm_) self->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    else if (i == wl_seat_interface.name && !self->seat_) self->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    else if (i == wl_output_interface.name && !self->output_)
      self->output_ = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    else if (i == zxdg_output_manager_v1_interface.name)
      self->xdg_output_manager_ = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 2));
    else if (i == zwlr_screencopy_manager_v1_interface.name)
      self->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 2));
    else if (i == zwlr_virtual_pointer_manager_v1_interface.name)
      self->pointer_manager_ =
          static_cast<zwlr_virtual_pointer_manager_v1*>(bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (i == zwp_virtual_keyboard_manager_v1_interface.name)
      self->keyboard_manager_ =
          static_cast<zwp_virtual_keyboard_manager_v1*>(bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  }

  bool broken() const { return wl_display_get_error(display_) != 0; }

  void check_connection() {
    if (!display_ || broken())
      throw Error("Wayland 컴포지터와의 연결이 끊겼습니다. 컴포지터가 아직 실행 중인가요?", ErrorKind::DisplayUnavailable);
  }

  void flush() {
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) check_connection();
  }

  // A roundtrip with a time limit, for the start: a compositor that accepted
  // the connection and never answers must not hang the program. False when
  // the time is up or the connection broke.
  bool roundtrip_within(double seconds) {
    bool done = false;
    wl_callback* sync = wl_display_sync(display_);
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(sync, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready <= 0) {
        wl_display_cancel_read(display_);
        if (ready < 0 && errno == EINTR) continue;
        break;
      }
      if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) break;
    }
    wl_callback_destroy(sync);
    return done;
  }

  // Dispatches events until `done`, the connection breaks, or the time is up.
  template <class Done>
  void wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCaptureTimeoutMs);
    while (!done()) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      flush();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        wl_display_cancel_read(display_);
        check_connection();
        throw Error("화면을 캡처할 수 없습니다: 컴포지터가 5초 안에 답하지 않았습니다", ErrorKind::DisplayUnavailable);
      }
      if (wl_display_read_events(display_) < 0) check_connection();
      wl_display_dispatch_pending(display_);
      check_connection();
    }
  }

  static Capture to_capture(const Shot& f, const std::uint8_t* data) {
    Capture c;
    c.width = static_cast<int>(f.w);
    c.height = static_cast<int>(f.h);
    c.stride = static_cast<int>(f.stride);
    c.pixels.resize(static_cast<std::size_t>(f.stride) * f.h);
    const bool flip = f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    for (uint32_t y = 0; y < f.h; ++y)
      std::memcpy(c.pixels.data() + static_cast<std::size_t>(y) * f.stride,
                  data + static_cast<std::size_t>(flip ? f.h - 1 - y : y) * f.stride, f.stride);
    // XRGB/ARGB8888 are B, G, R, X in memory, the seam's layout; the BGR
    // orders of the other two get their red and blue swapped.
    if (f.format == WL_SHM_FORMAT_XBGR8888 || f.format == WL_SHM_FORMAT_ABGR8888)
      for (std::size_t y = 0; y < f.h; ++y)
        for (std::size_t x = 0; x < f.w; ++x) std::swap(c.pixels[y * f.stride + 4 * x], c.pixels[y * f.stride + 4 * x + 2]);
    return c;
  }

  void send_button(Button b, bool down) {
    const uint32_t code = b == Button::Left ? BTN_LEFT : b == Button::Right ? BTN_RIGHT : BTN_MIDDLE;
    if (down) guardian::hold(guardian::Hold::Button, code);
    zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    flush();
    if (!down) guardian::let_go(guardian::Hold::Button, code);
  }

  // The virtual keyboard is made on first use, with the keymap, and given
  // time before its first key.
  void ensure_keyboard() {
    if (keyboard_) return;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager_, seat_);
    upload_keymap();
    wl_display_roundtrip(display_);
    pause_for(kKeyboardWarmUp);
  }

  void send_key(xkb_keycode_t code, bool down) {
    ensure_keyboard();
    // The protocol carries Linux input codes: XKB's are 8 higher.
    if (down) guardian::hold(guardian::Hold::Key, code - 8);
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state_, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    flush();
    if (!down) guardian::let_go(guardian::Hold::Key, code - 8);
  }

  // The key for a keysym in the current keymap: the first level without
  // Shift, else with it. A keysym the keymap lacks goes onto a key code that
  // carries nothing (the keymap is uploaded again).
  Stroke stroke_for(xkb_keysym_t sym, Settle settle) {
    if (auto s = find(sym)) return *s;
    add_symbol(sym);
    ensure_keyboard();
    upload_keymap();
    if (settle == Settle::Wait) pause_for(kKeymapSettle);
    if (auto s = find(sym)) return *s;
    throw Error("키보드 배치에 문자를 넣을 수 없습니다 (keysym 0x" + std::to_string(sym) + ")");
  }

  std::optional<Stroke> find(xkb_keysym_t sym) const {
    std::optional<Stroke> found;
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_) && !found; ++kc) {
      for (xkb_level_index_t level = 0; level < 2 && !found; ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, kc, 0, level, &syms) == 1 && syms[0] == sym)
          found = Stroke{kc, level == 1};
      }
    }
    return found;
  }

  void add_symbol(xkb_keysym_t sym) {
    // Spare codes: named in the key codes, carrying nothing. The oldest
    // extra gives its code up when none is left.
    if (spare_.empty()) {
      for (xkb_keycode_t kc = xkb_keymap_min_keycode(base_); kc <= xkb_keymap_max_keycode(base_); ++kc)
        if (xkb_keymap_key_get_name(base_, kc) && xkb_keymap_num_layouts_for_key(base_, kc) == 0 && kc > 8)
          spare_.push_back(xkb_keymap_key_get_name(base_, kc));
      if (spare_.empty()) throw Error("키보드 배치에 빈 키 코드가 없습니다");
    }
    if (extras_.size() >= spare_.size()) extras_.erase(extras_.begin());
    std::vector<std::string> used;
    for (const auto& e : extras_) used.push_back(e.first);
    for (const std::string& name : spare_)
      if (std::find(used.begin(), used.end(), name) == used.end()) {
        extras_.emplace_back(name, sym);
        break;
      }
    const std::string text = with_extra_symbols(base_text_, extras_);
    xkb_keymap* km = xkb_keymap_new_from_string(xkb_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!km) throw Error("키보드 배치를 다시 만들 수 없습니다");
    set_keymap(km);
  }

  void set_keymap(xkb_keymap* km) {
    if (!base_) base_ = xkb_keymap_ref(km);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (state_) xkb_state_unref(state_);
    keymap_ = km;
    state_ = xkb_state_new(km);
    shift_code_ = 0;
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(km); kc <= xkb_keymap_max_keycode(km) && !shift_code_; ++kc) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(km, kc, 0, 0, &syms) == 1 && syms[0] == XKB_KEY_Shift_L) shift_code_ = kc;
    }
  }

  void upload_keymap() {
    if (!keyboard_) return;
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) throw Error("키보드 배치를 보낼 수 없습니다");
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("mirevo-keymap", MFD_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    free(text);
    if (!ok) {
      if (fd >= 0) close(fd);
      throw Error("키보드 배치를 보낼 수 없습니다");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    close(fd);
    flush();
  }

  void disconnect() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (base_) xkb_keymap_unref(base_);
    if (xkb_) xkb_context_unref(xkb_);
    if (display_) drop(capture_buffer_);
    if (display_) wl_display_disconnect(display_);
    display_ = nullptr;
  }

  std::mutex lock_;  // every request and dispatch: seeing and acting come from several threads
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_output* output_ = nullptr;
  zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
  zxdg_output_v1* xdg_output_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  ShmBuffer capture_buffer_;  // capture()'s
  zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  PhysicalSize mode_;
  LogicalSize logical_;
  int output_scale_ = 1;
  LogicalPos where_;
  std::vector<Button> held_buttons_;
  std::vector<Held> held_keys_;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* base_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  xkb_keycode_t shift_code_ = 0;
  std::string base_text_;
  std::vector<std::string> spare_;
  std::vector<std::pair<std::string, unsigned>> extras_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(std::string& why) {
  auto b = std::make_unique<WlrootsBackend>();
  if (!b->connect(why)) return nullptr;
  return b;
}

}  // namespace mirevo::platform::wlroots
