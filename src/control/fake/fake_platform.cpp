#include <cmath>
#include <set>
#include <utility>

#include "control/fake/fake.h"

namespace mirevo::fake {
namespace {

struct State {
  int pw = 1920, ph = 1080, lw = 1920, lh = 1080;
  platform::LogicalPoint pointer{0, 0};
  std::function<std::uint32_t(int, int)> pixel;
  std::string capture_failure, size_failure, input_failure;
  std::function<void(const Event&)> hook;
  bool pastes_text = true;
  std::vector<std::string> clip_read{"sh", "-c", "cat \"$MIREVO_FAKE_CLIPBOARD\" 2>/dev/null"};
  std::vector<std::string> clip_write{"sh", "-c", "cat > \"$MIREVO_FAKE_CLIPBOARD\""};
  std::vector<Event> events;
  std::set<std::pair<int, std::uint32_t>> held;  // (0 button | 1 key, id)
  int captures = 0, size_queries = 0;
  double clock = 0;
};

State& st() {
  static State s;
  return s;
}

void check_input() {
  if (!st().input_failure.empty()) throw platform::Error(st().input_failure);
}

void record(Event e) {
  e.t = st().clock;
  st().events.push_back(e);
  if (st().hook) st().hook(st().events.back());
}

}  // namespace

void reset() { st() = State{}; }
void set_physical_size(int w, int h) { st().pw = w, st().ph = h; }
void set_logical_size(int w, int h) { st().lw = w, st().lh = h; }
void set_pointer(int x, int y) { st().pointer = {x, y}; }
void set_pixels(std::function<std::uint32_t(int, int)> pixel) { st().pixel = std::move(pixel); }
void fail_capture(std::string m) { st().capture_failure = std::move(m); }
void fail_logical_size(std::string m) { st().size_failure = std::move(m); }
void fail_input(std::string m) { st().input_failure = std::move(m); }
void on_event(std::function<void(const Event&)> hook) { st().hook = std::move(hook); }
void set_clipboard_argv(std::vector<std::string> r, std::vector<std::string> w) {
  st().clip_read = std::move(r);
  st().clip_write = std::move(w);
}
void set_pastes_text(bool yes) { st().pastes_text = yes; }
const std::vector<Event>& events() { return st().events; }
void clear_events() { st().events.clear(); }
int capture_count() { return st().captures; }
int logical_size_count() { return st().size_queries; }
double now() { return st().clock; }
platform::LogicalPoint pointer() { return st().pointer; }
int held_count() { return static_cast<int>(st().held.size()); }

}  // namespace mirevo::fake

namespace mirevo::platform {
using fake::Event;
using fake::st;

void init() {}

Capture capture_primary() {
  auto& s = st();
  ++s.captures;
  if (!s.capture_failure.empty()) throw Error(s.capture_failure);
  Capture c;
  c.width = s.pw;
  c.height = s.ph;
  c.stride = 4 * s.pw;
  c.pixels.assign(static_cast<std::size_t>(c.stride) * s.ph, 0x80);
  if (s.pixel) {
    for (int y = 0; y < s.ph; ++y)
      for (int x = 0; x < s.pw; ++x) {
        std::uint32_t v = s.pixel(x, y);
        std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * x];
        p[0] = v & 0xff, p[1] = (v >> 8) & 0xff, p[2] = (v >> 16) & 0xff, p[3] = 0xff;
      }
  }
  return c;
}

LogicalSize logical_screen_size() {
  auto& s = st();
  ++s.size_queries;
  if (!s.size_failure.empty()) throw Error(s.size_failure);
  return {s.lw, s.lh};
}

LogicalPoint pointer_position() { return st().pointer; }

void pointer_warp(double lx, double ly) {
  fake::check_input();
  st().pointer = {static_cast<int>(std::lround(lx)), static_cast<int>(std::lround(ly))};
  Event e{Event::Kind::Warp};
  e.x = lx, e.y = ly;
  fake::record(e);
}

void button_event(Button b, bool down) {
  fake::check_input();
  auto id = std::make_pair(0, static_cast<std::uint32_t>(b));
  down ? (void)st().held.insert(id) : (void)st().held.erase(id);
  Event e{Event::Kind::Button};
  e.button = b, e.down = down;
  fake::record(e);
}

void wheel(int notches) {
  fake::check_input();
  Event e{Event::Kind::Wheel};
  e.notches = notches;
  fake::record(e);
}

void key_event(control::Key key, bool down) {
  fake::check_input();
  auto id = std::make_pair(1 + static_cast<int>(key.kind), key.code);
  down ? (void)st().held.insert(id) : (void)st().held.erase(id);
  Event e{Event::Kind::Key};
  e.key = key, e.down = down;
  fake::record(e);
}

void type_character(char32_t ch) {
  fake::check_input();
  Event e{Event::Kind::Char};
  e.ch = ch;
  fake::record(e);
}

void prepare_character(char32_t) { fake::check_input(); }

void release_all() {
  st().held.clear();
  fake::record(Event{Event::Kind::ReleaseAll});
}

bool pastes_text() { return st().pastes_text; }
std::vector<std::string> clipboard_read_argv() { return st().clip_read; }
std::vector<std::string> clipboard_write_argv() { return st().clip_write; }
std::vector<control::Key> paste_chord() {
  return {control::Key::named(control::NamedKey::ControlL), control::Key::character(U'v')};
}

double monotonic_seconds() { return st().clock; }
void sleep_seconds(double s) {
  if (s > 0) st().clock += s;
}

}  // namespace mirevo::platform
