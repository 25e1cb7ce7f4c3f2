// GNOME through mutter's D-Bus interfaces. One session-bus connection holds a
// remote-desktop session and the screen-cast session linked to it for the
// life of the process: mutter ends a session when the connection that made
// it goes away. Input goes through the session in the stream's coordinates,
// which are pixels of the frames whatever the monitor's scale; frames and the
// pointer's position come over PipeWire (gnome_stream.cpp).
//
// Characters outside mutter's keyboard layout cannot be typed as keysyms
// (mutter drops them). Where the focus is in a GTK application (GTK entries,
// and terminals built on VTE, which read Ctrl+V as a control character) they
// are typed through GTK's own Unicode entry: Ctrl+Shift+U, the code point in
// hex, space. Elsewhere (Qt, browsers) such text is pasted with Ctrl+V
// through the session's own clipboard, which this backend serves and reads
// itself. The accessibility bus says which toolkit has the focus.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/atspi/atspi.h"
#include "platform/gnome/gnome.h"
#include "platform/gnome/gnome_focus.h"
#include "platform/gnome/gnome_stream.h"
#include "platform/wayland/keysyms.h"

namespace mirevo::platform::gnome {
namespace {


constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr int kCallTimeoutMs = 5000;
constexpr double kFrameTimeout = 5;
// The seat of a fresh session has no keyboard and may lose the first pointer
// event until the session's devices have been used once.
constexpr double kWarmUp = 0.2;
// Places we put the pointer lately, for telling our moves from the
// person's in the stream's lagging cursor reports.
constexpr std::size_t kRecentMoves = 256;
constexpr const char* kTextMime = "text/plain;charset=utf-8";

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Reply {
  GVariant* v = nullptr;
  GUnixFDList* fds = nullptr;
  Reply() = default;
  Reply(GVariant* v, GUnixFDList* fds) : v(v), fds(fds) {}
  Reply(Reply&& o) noexcept : v(std::exchange(o.v, nullptr)), fds(std::exchange(o.fds, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (v) g_variant_unref(v);
    if (fds) g_object_unref(fds);
  }
  // The file descriptor the reply's handle `index` names, ours to close.
  int fd(int index) const {
    return fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  }
};

// The object path a reply of type (o) carries.
std::string object_path(const Reply& r) {
  const gchar* path = nullptr;
  g_variant_get(r.v, "(&o)", &path);
  return path ? path : "";
}

std::string error_text(GError* e) {
  std::string s = e ? e->message : "?";
  if (e) g_error_free(e);
  return s;
}

// Frames for one consumer: mutter sends a frame only when the screen
// changed, so while no new one has come nothing changed and nothing is
// copied; a new one is compared row by row with the previous.
class StreamFrames final : public FrameSource {
 public:
  explicit StreamFrames(std::function<Stream&()> stream) : stream_(std::move(stream)) {}
  Frame next() override {
    Stream& s = stream_();
    if (have_ && !forgotten_ && s.frames() == seen_) return {&last_, std::vector<RowRange>{}};
    Capture c = s.latest(kFrameTimeout, &seen_);
    std::optional<std::vector<RowRange>> rows;
    if (have_ && !forgotten_) rows = changed_rows(last_, c);
    last_ = std::move(c);
    have_ = true;
    forgotten_ = false;
    return {&last_, std::move(rows)};
  }
  void forget() override { forgotten_ = true; }

 private:
  std::function<Stream&()> stream_;
  Capture last_;
  unsigned long seen_ = 0;
  bool have_ = false, forgotten_ = false;
};

// The session bus, within the time limit: a bus that accepts the connection
// and never answers must not hang the start. Its address as the session
// gives it; never autolaunched (that would start a bus of its own, through
// X11), since mutter's session always has one. Null with `why` otherwise.
GDBusConnection* session_bus(std::string& why) {
  std::string address;
  if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given) {
    address = given;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string path = std::string(runtime) + "/bus";
    if (access(path.c_str(), F_OK) == 0) {
      gchar* escaped = g_dbus_address_escape_value(path.c_str());
      address = std::string("unix:path=") + escaped;
      g_free(escaped);
    }
  }
  if (address.empty()) {
    why = "세션 버스가 없습니다 (DBUS_SESSION_BUS_ADDRESS)";
    return nullptr;
  }
  struct Outcome {
    GDBusConnection* bus = nullptr;
    GError* error = nullptr;
    bool done = false;
  } out;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        o->bus = g_dbus_connection_new_for_address_finish(result, &o->error);
        o->done = true;
      },
      &out);
  GSource* limit = g_timeout_source_new(static_cast<guint>(kConnectLimit * 1000));
  g_source_set_callback(
      limit,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(limit, context);
  while (!out.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  const bool timed_out = g_cancellable_is_cancelled(cancel);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!out.bus) {
    const std::string error = error_text(out.error);
    why = timed_out ? "세션 버스가 연결을 받고도 " + std::to_string(static_cast<int>(kConnectLimit)) +
                          "초 안에 응답하지 않습니다 (DBUS_SESSION_BUS_ADDRESS)"
                    : "세션 버스에 연결할 수 없습니다: " + error;
    return nullptr;
  }
  return out.bus;
}

class GnomeBackend final : public Backend {
 public:
  ~GnomeBackend() override { stop(); }

  bool connect(std::string& why) {
    bus_ = session_bus(why);
    if (!bus_) return false;
    g_dbus_connection_set_exit_on_close(bus_, false);
    try {
      start_session();
    } catch (const Error& err) {
      why = err.what();
      return false;
    }
    return true;
  }

  std::string name() const override { return "gnome"; }

  Capture capture() override {
    check_open();
    return stream_->latest(kFrameTimeout);
  }

  std::unique_ptr<FrameSource> frame_source() override {
    return std::make_unique<StreamFrames>([this]() -> Stream& {
      check_open();
      return *stream_;
    });
  }

  DisplayInfo display() override {
    check_open();
    const Monitor m = monitor();
    // The session's coordinates are the frames' pixels: logical and
    // physical coincide whatever scale the monitor has.
    PhysicalSize px = stream_->size().value_or(m.mode);
    return {px, {px.w, px.h}, 1.0};
  }

  // The stream's cursor reports lag behind the moves we send, by a frame or
  // (while mutter is busy painting) many: a report of a place we put the
  // pointer lately is ours, and the pointer is where we last put it. A
  // report of any other place is someone else's doing.
  LogicalPoint pointer_position() override {
    const auto c = stream_ ? stream_->cursor() : std::nullopt;
    std::lock_guard lock(lock_);
    const LogicalPoint mine{static_cast<int>(std::lround(where_.x)), static_cast<int>(std::lround(where_.y))};
    if (!c) return mine;
    for (const LogicalPoint& p : recent_)
      if (std::abs(c->x - p.x) <= 1 && std::abs(c->y - p.y) <= 1) return mine;
    return {c->x, c->y};
  }

  void move_pointer(LogicalPos to) override {
    if (!std::isfinite(to.x) || !std::isfinite(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
    check_open();
    const PhysicalSize size = stream_->size().value_or(PhysicalSize{1, 1});
    const double x = std::clamp(std::round(to.x), 0.0, static_cast<double>(size.w - 1));
    const double y = std::clamp(std::round(to.y), 0.0, static_cast<double>(size.h - 1));
    notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_path_.c_str(), x, y));
    std::lock_guard lock(lock_);
    where_ = {x, y};
    remember({static_cast<int>(x), static_cast<int>(y)});
  }

  void button(Button b, bool down) override {
    check_open();
    send_button(b, down);
    std::lock_guard lock(lock_);
    if (down) {
      held_buttons_.push_back(b);
    } else {
      std::erase(held_buttons_, b);
    }
  }

  void click(Button b, int) override {
    check_open();
    send_button(b, true);
    send_button(b, false);
  }

  void wheel(int notches) override {
    check_open();
    // mutter's positive steps turn down; ours turn up.
    for (int i = 0; i < std::abs(notches); ++i)
      notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, notches > 0 ? -1 : 1));
  }

  void key(Key key, bool down) override {
    check_open();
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

  // mutter types a keysym only when its layout has a key for it (adding
  // Shift where the key's level needs it); GTK's Unicode entry types the
  // rest where the focus is in GTK.
  bool can_type(char32_t ch) override {
    if (ch == U'\n' || ch == U'\r' || ch == U'\t') return true;
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0) || ch > 0x10FFFF || (ch >= 0xD800 && ch < 0xE000))
      return false;
    std::lock_guard lock(lock_);
    return unicode_entry_ || in_layout(wayland::char_keysym(ch));
  }

  void type_character(char32_t ch) override {
    check_open();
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

  void release_all() override {
    std::vector<Button> buttons;
    std::vector<unsigned> keys;
    {
      std::lock_guard lock(lock_);
      buttons.swap(held_buttons_);
      keys.swap(held_keys_);
    }
    if (!open()) return;
    try {
      for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) send_button(*it, false);
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) send_key(*it, false);
    } catch (const Error&) {
      // The session is gone, and with it everything it held.
    }
  }

  Elements elements(LogicalSize screen, std::size_t limit) override {
    return atspi::focused_elements(screen, pointer_position(), limit, true, monitor().scale);
  }

  // Asked before each text beyond ASCII: where the focus is decides the route.
  TextEntry text_entry() override {
    std::string toolkit;
    {
      std::lock_guard probe(probe_lock_);
      if (focus_) toolkit = focus_->focused_toolkit();
    }
    const bool gtk = g_ascii_strcasecmp(toolkit.c_str(), "gtk") == 0;
    std::lock_guard lock(lock_);
    unicode_entry_ = gtk;
    if (gtk) return {false, {}, {}, {}};
    return {true, {}, {}, {Key::named(NamedKey::ControlL), Key::character(U'v')}};
  }

  std::optional<std::string> read_clipboard() override {
    check_open();
    {
      std::lock_guard lock(lock_);
      if (owner_) return offered_;
    }
    std::optional<Reply> r;
    try {
      r.emplace(call(kRemoteDesktop, rd_path_, kRemoteDesktopSession, "SelectionRead", g_variant_new("(s)", kTextMime),
                     G_VARIANT_TYPE("(h)"), true));
    } catch (const Error&) {
      return std::nullopt;  // nothing on the clipboard, or not as text
    }
    gint32 index = -1;
    g_variant_get(r->v, "(h)", &index);
    const int fd = r->fd(index);
    if (fd < 0) return std::nullopt;
    std::string text;
    const double deadline = now() + 3;
    char chunk[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int left = static_cast<int>((deadline - now()) * 1000);
      if (left <= 0 || poll(&p, 1, left) <= 0) {
        close(fd);
        return std::nullopt;
      }
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
  }

  bool write_clipboard(const std::string& text) override {
    check_open();
    {
      std::lock_guard lock(lock_);
      offered_ = text;
      owner_ = true;
    }
    GVariantBuilder mimes;
    g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
    // UTF-8 types only: what the transfer writes is UTF-8 whatever was
    // asked (X's STRING would mean Latin-1).
    for (const char* m : {kTextMime, "text/plain", "UTF8_STRING"}) g_variant_builder_add(&mimes, "s", m);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&mimes));
    try {
      session_call("SetSelection", g_variant_new("(a{sv})", &options));
    } catch (const Error&) {
      std::lock_guard lock(lock_);
      owner_ = false;
      return false;
    }
    return true;
  }

  // mutter asks for the offer's text when an application pastes (and once
  // by itself right after the offer, to keep the clipboard when its owner
  // goes: that one comes before the chord).
  void await_paste_taken(double pressed, double limit) override {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::duration<double>(limit), [&] { return taken_at_ >= pressed || closed_; });
  }

  void shutdown() override {
    release_all();
    stop();
  }

  std::vector<CheckItem> check() override {
    std::vector<CheckItem> out;
    try {
      const Monitor m = monitor();
      char scale[16];
      std::snprintf(scale, sizeof scale, "%g", m.scale);
      out.push_back({true, true, "GNOME(mutter) 원격 데스크톱 세션 시작됨: 모니터 " + m.connector + " " +
                                     std::to_string(m.mode.w) + "x" + std::to_string(m.mode.h) + ", 배율 " + scale +
                                     " (좌표는 화면 픽셀)"});
      stream_->latest(kFrameTimeout);
      out.push_back({true, true, "화면 스트림(PipeWire): 화면을 캡처할 수 있음"});
    } catch (const Error& e) {
      out.push_back({false, true, std::string("GNOME 세션: ") + e.what()});
    }
    out.push_back({true, false,
                   "키보드 배치에 없는 문자(한글 등)는 GTK 앱에서는 Ctrl+Shift+U 유니코드 입력으로, "
                   "그 밖의 앱에서는 세션의 클립보드로 붙여 넣습니다"});
    return out;
  }

 private:
  struct Monitor {
    std::string connector;
    PhysicalSize mode;
    double scale = 1;
  };

  // Keeps the last kRecentMoves places we put the pointer.
  void remember(LogicalPoint p) {
    if (recent_.size() < kRecentMoves) {
      recent_.push_back(p);
    } else {
      recent_[next_recent_] = p;
    }
    next_recent_ = (next_recent_ + 1) % kRecentMoves;
  }

  bool open() {
    std::lock_guard lock(lock_);
    return started_ && !closed_;
  }

  void check_open() {
    if (!open())
      throw Error("GNOME 원격 데스크톱 세션이 끝났습니다. mutter가 아직 실행 중인가요?", ErrorKind::DisplayUnavailable);
  }

  Reply call(const char* dest, const std::string& path, const char* iface, const char* method, GVariant* args,
             const GVariantType* reply, bool fds = false) {
    GError* e = nullptr;
    GUnixFDList* out_fds = nullptr;
    GVariant* v = fds ? g_dbus_connection_call_with_unix_fd_list_sync(bus_, dest, path.c_str(), iface, method, args,
                                                                      reply, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                                      nullptr, &out_fds, nullptr, &e)
                      : g_dbus_connection_call_sync(bus_, dest, path.c_str(), iface, method, args, reply,
                                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
    if (!v) throw Error(std::string("mutter가 ") + method + " 요청을 거부했습니다: " + error_text(e));
    return {v, out_fds};
  }

  // Input events go out without waiting for mutter's answer: its main loop
  // may be busy painting, and a wait per key would hold typing up by a frame
  // each. The connection keeps them in order, before any later call.
  void notify(const char* method, GVariant* args) {
    g_dbus_connection_call(bus_, kRemoteDesktop, rd_path_.c_str(), kRemoteDesktopSession, method, args, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void session_call(const char* method, GVariant* args) {
    call(kRemoteDesktop, rd_path_, kRemoteDesktopSession, method, args, nullptr);
  }

  void send_button(Button b, bool down) {
    const int code = b == Button::Left ? BTN_LEFT : b == Button::Right ? BTN_RIGHT : BTN_MIDDLE;
    notify("NotifyPointerButton", g_variant_new("(ib)", code, down));
  }

  void send_key(unsigned sym, bool down) { notify("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down)); }

  bool in_layout(unsigned sym) {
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

  Monitor monitor() {
    Reply r = call(kDisplayConfig, "/org/gnome/Mutter/DisplayConfig", kDisplayConfig, "GetCurrentState", nullptr,
                   G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"));
    Monitor m;
    GVariant* logical = g_variant_get_child_value(r.v, 2);
    for (gsize i = 0, n = g_variant_n_children(logical); i < n && m.connector.empty(); ++i) {
      GVariant* lm = g_variant_get_child_value(logical, i);
      gboolean primary = false;
      double scale = 1;
      g_variant_get_child(lm, 2, "d", &scale);
      g_variant_get_child(lm, 4, "b", &primary);
      GVariant* specs = g_variant_get_child_value(lm, 5);
      if ((primary || i + 1 == n) && g_variant_n_children(specs) > 0) {
        const gchar* connector = nullptr;
        GVariant* spec = g_variant_get_child_value(specs, 0);
        g_variant_get_child(spec, 0, "&s", &connector);
        m.connector = connector ? connector : "";
        m.scale = scale;
        g_variant_unref(spec);
      }
      g_variant_unref(specs);
      g_variant_unref(lm);
    }
    g_variant_unref(logical);
    GVariant* monitors = g_variant_get_child_value(r.v, 1);
    for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
      GVariant* mon = g_variant_get_child_value(monitors, i);
      GVariant* spec = g_variant_get_child_value(mon, 0);
      const gchar* connector = nullptr;
      g_variant_get_child(spec, 0, "&s", &connector);
      if (connector && m.connector == connector) {
        GVariant* modes = g_variant_get_child_value(mon, 1);
        for (gsize j = 0; j < g_variant_n_children(modes); ++j) {
          GVariant* mode = g_variant_get_child_value(modes, j);
          gint32 w = 0, h = 0;
          g_variant_get_child(mode, 1, "i", &w);
          g_variant_get_child(mode, 2, "i", &h);
          GVariant* props = g_variant_get_child_value(mode, 6);
          gboolean current = false;
          if (g_variant_lookup(props, "is-current", "b", &current) && current) m.mode = {w, h};
          g_variant_unref(props);
          g_variant_unref(mode);
        }
        g_variant_unref(modes);
      }
      g_variant_unref(spec);
      g_variant_unref(mon);
    }
    g_variant_unref(monitors);
    if (m.connector.empty() || m.mode.w <= 0)
      throw Error("mutter가 주 모니터를 알려 주지 않습니다", ErrorKind::DisplayUnavailable);
    return m;
  }

  // ---- Signals arrive on a thread of their own with its own main context.

  guint subscribe(const std::string& path, const char* iface, const char* signal, GDBusSignalCallback handler) {
    return g_dbus_connection_signal_subscribe(bus_, nullptr, iface, signal, path.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, handler, this, nullptr);
  }

  static void on_stream_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                              gpointer data) {
    auto* self = static_cast<GnomeBackend*>(data);
    guint32 node = 0;
    g_variant_get(args, "(u)", &node);
    std::lock_guard lock(self->lock_);
    self->node_ = node;
    self->changed_.notify_all();
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    auto* self = static_cast<GnomeBackend*>(data);
    std::lock_guard lock(self->lock_);
    self->closed_ = true;
    self->changed_.notify_all();
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* args, gpointer data) {
    auto* self = static_cast<GnomeBackend*>(data);
    GVariant* options = g_variant_get_child_value(args, 0);
    gboolean ours = false;
    g_variant_lookup(options, "session-is-owner", "b", &ours);
    g_variant_unref(options);
    std::lock_guard lock(self->lock_);
    self->owner_ = ours;
  }

  // An application pastes what we offered: write it into the pipe mutter
  // hands us for that transfer.
  static void on_transfer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                          gpointer data) {
    auto* self = static_cast<GnomeBackend*>(data);
    const gchar* mime = nullptr;
    guint32 serial = 0;
    g_variant_get(args, "(&su)", &mime, &serial);
    std::string text;
    {
      std::lock_guard lock(self->lock_);
      text = self->offered_;
      self->asked_at_ = self->monotonic_seconds();
    }
    bool ok = false;
    try {
      Reply r = self->call(kRemoteDesktop, self->rd_path_, kRemoteDesktopSession, "SelectionWrite",
                           g_variant_new("(u)", serial), G_VARIANT_TYPE("(h)"), true);
      gint32 index = -1;
      g_variant_get(r.v, "(h)", &index);
      if (const int fd = r.fd(index); fd >= 0) {
        std::size_t done = 0;
        while (done < text.size()) {
          const ssize_t n = write(fd, text.data() + done, text.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ok = done == text.size();
        close(fd);
      }
    } catch (const Error&) {
    }
    try {
      self->session_call("SelectionWriteDone", g_variant_new("(ub)", serial, ok));
    } catch (const Error&) {
    }
    std::lock_guard lock(self->lock_);
    self->taken_at_ = self->asked_at_;
    self->changed_.notify_all();
  }

  void start_session() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, false);

    Reply rd = call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession", nullptr,
                    G_VARIANT_TYPE("(o)"));
    rd_path_ = object_path(rd);
    Reply id = call(kRemoteDesktop, rd_path_, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"), G_VARIANT_TYPE("(v)"));
    GVariant* boxed = nullptr;
    g_variant_get(id.v, "(v)", &boxed);
    const std::string session_id = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
    Reply sc = call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                    g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"));
    const std::string screencast_path = object_path(sc);

    const Monitor m = monitor();
    GVariantBuilder record;
    g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(2));  // as metadata
    Reply stream = call(kScreenCast, screencast_path, kScreenCastSession, "RecordMonitor",
                        g_variant_new("(sa{sv})", m.connector.c_str(), &record), G_VARIANT_TYPE("(o)"));
    stream_path_ = object_path(stream);

    // Signals are handed to the main context that is the thread default
    // where they are subscribed: the one the signal thread then runs.
    g_main_context_push_thread_default(context_);
    subscriptions_ = {
        subscribe(stream_path_, kScreenCastStream, "PipeWireStreamAdded", &GnomeBackend::on_stream_added),
        subscribe(rd_path_, kRemoteDesktopSession, "Closed", &GnomeBackend::on_closed),
        subscribe(rd_path_, kRemoteDesktopSession, "SelectionOwnerChanged", &GnomeBackend::on_owner_changed),
        subscribe(rd_path_, kRemoteDesktopSession, "SelectionTransfer", &GnomeBackend::on_transfer),
    };
    g_main_context_pop_thread_default(context_);
    signals_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });

    call(kRemoteDesktop, rd_path_, kRemoteDesktopSession, "Start", nullptr, nullptr);
    {
      std::unique_lock lock(lock_);
      started_ = true;
      changed_.wait_for(lock, std::chrono::seconds(5), [this] { return node_ || closed_; });
      if (!node_) throw Error("mutter가 화면 스트림을 시작하지 않았습니다");
    }
    stream_ = std::make_unique<Stream>(*node_);
    focus_ = std::make_unique<FocusProbe>(bus_);

    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    session_call("EnableClipboard", g_variant_new("(a{sv})", &none));

    // Wake the seat's keyboard and pointer before anything counts.
    send_key(XKB_KEY_Shift_L, true);
    send_key(XKB_KEY_Shift_L, false);
    notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUp));
    stream_->latest(kFrameTimeout);
    if (const auto c = stream_->cursor()) {
      std::lock_guard lock(lock_);
      where_ = {static_cast<double>(c->x), static_cast<double>(c->y)};
      remember({c->x, c->y});
    }
  }

  void stop() {
    bool was_started = false;
    {
      std::lock_guard lock(lock_);
      was_started = started_ && !closed_;
      started_ = false;
    }
    // Sent after the releases and not waited for: mutter handles the
    // connection's messages in order, and a busy mutter answers a call only
    // after painting a frame, which would hold the program's ending up. The
    // flush below puts it on the wire; the connection's end would stop the
    // session anyway.
    if (was_started) notify("Stop", nullptr);
    stream_.reset();
    {
      std::lock_guard probe(probe_lock_);
      focus_.reset();
    }
    for (guint s : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, s);
    subscriptions_.clear();
    if (loop_) {
      g_main_loop_quit(loop_);
      if (signals_.joinable()) signals_.join();
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
    if (bus_) {
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    bus_ = nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread signals_;
  std::vector<guint> subscriptions_;
  std::string rd_path_, stream_path_;
  std::unique_ptr<Stream> stream_;
  std::mutex probe_lock_;
  std::unique_ptr<FocusProbe> focus_;

  std::mutex lock_;  // everything below; the signal thread writes some of it
  std::condition_variable changed_;
  std::optional<std::uint32_t> node_;
  bool started_ = false, closed_ = false;
  LogicalPos where_;
  std::vector<LogicalPoint> recent_;
  std::size_t next_recent_ = 0;
  std::vector<Button> held_buttons_;
  std::vector<unsigned> held_keys_;
  std::string offered_;  // what our clipboard offer gives
  bool owner_ = false;   // whether the clipboard is ours
  double asked_at_ = 0, taken_at_ = 0;  // when the last transfer was asked for; when one asked then was served
  bool unicode_entry_ = false;  // the focus is in GTK: its Unicode entry types what the layout lacks

  std::once_flag layout_once_;
  std::vector<xkb_keysym_t> layout_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(std::string& why) {
  auto b = std::make_unique<GnomeBackend>();
  if (!b->connect(why)) return nullptr;
  return b;
}

}  // namespace mirevo::platform::gnome
