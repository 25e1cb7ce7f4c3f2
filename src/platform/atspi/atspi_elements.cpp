// The walk of the focused window's tree. Every object's state is asked for
// as soon as the object is known, and its facts and children as soon as the
// state says it shows, all on one batch, so the walk waits for the slowest
// branch, not for the sum of round trips.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/atspi/atspi.h"
#include "platform/atspi/atspi_bus.h"

namespace mirevo::platform::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kText = "org.a11y.atspi.Text";

// States by their place in AT-SPI's bit set (AtspiStateType).
enum State : int {
  kActive = 1,
  kChecked = 4,
  kEditable = 7,
  kEnabled = 8,
  kFocusable = 11,
  kFocused = 12,
  kSelected = 23,
  kSensitive = 24,
  kShowing = 25,
  kVisible = 30,
  kManagesDescendants = 31,
  kCheckable = 41,
};

// A page or a long list can hold tens of thousands of objects; the walk
// stops asking after this many, and says the list was cut.
constexpr std::size_t kMaxObjects = 4000;
constexpr std::size_t kMaxValueChars = 200;

// Roles whose value is a number (AT-SPI's Value interface).
const std::unordered_set<std::string> kValueRoles = {"slider", "spin button", "progress bar", "scroll bar", "dial",
                                                    "level bar"};

struct Node {
  Ref ref;
  int parent = -1;
  std::vector<int> children;
  std::string role, name, value;
  std::uint64_t states = 0;
  bool have_states = false;
  int x = 0, y = 0, w = 0, h = 0;
};

bool has(const Node& n, int state) { return (n.states >> state) & 1; }

std::vector<Ref> refs_of(GVariant* reply) {
  std::vector<Ref> out;
  GVariantIter* it = nullptr;
  g_variant_get(reply, "(a(so))", &it);
  const gchar *bus = nullptr, *path = nullptr;
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(it);
  return out;
}

// Cuts a text to `limit` characters (code points). Line breaks and every
// other character stay: the control layer escapes them.
std::string cut_to(std::string s, std::size_t limit) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == limit) {
        out += "…";
        break;
      }
      ++chars;
    }
    out += s[i];
  }
  return out;
}

class Walk {
 public:
  explicit Walk(GDBusConnection* bus) : batch_(bus) {}

  std::vector<Node> nodes;
  bool cut = false;

  // Asks for the object's state, then its facts (its place too when it is
  // a `placed` one: a window or what it holds; applications have none);
  // `descend`: and, when it shows, its children's, all the way down.
  int add(const Ref& ref, int parent, bool descend, bool placed) {
    // An object reachable twice (a browser lists one tree under two of its
    // windows) is walked once.
    if (!seen_.insert(ref.bus + ref.path).second) return -2;
    if (nodes.size() >= kMaxObjects) {
      cut = true;
      return -1;
    }
    const int i = static_cast<int>(nodes.size());
    Node n;
    n.ref = ref;
    n.parent = parent;
    nodes.push_back(std::move(n));
    batch_.call(ref, kAccessible, "GetState", nullptr, "(au)", [this, i, descend, placed](GVariant* r) {
      GVariantIter* it = nullptr;
      g_variant_get(r, "(au)", &it);
      guint32 word = 0;
      int k = 0;
      std::uint64_t states = 0;
      while (g_variant_iter_next(it, "u", &word)) states |= static_cast<std::uint64_t>(word) << (32 * k++);
      g_variant_iter_free(it);
      nodes[i].states = states;
      nodes[i].have_states = true;
      // What does not show is left out, and so is all it holds: no more
      // questions for it.
      if (descend && !has(nodes[i], kShowing)) return;
      facts(i, placed);
      if (descend && !has(nodes[i], kManagesDescendants)) children(i, true);
      // A field's text, unless it is a password's.
      if (has(nodes[i], kEditable)) text(i);
    });
    return i;
  }

  // Role, name and (for a `placed` object) box.
  void facts(int i, bool placed) {
    const Ref& ref = nodes[i].ref;
    batch_.call(ref, kAccessible, "GetRoleName", nullptr, "(s)", [this, i](GVariant* r) {
      const gchar* s = nullptr;
      g_variant_get(r, "(&s)", &s);
      nodes[i].role = s ? s : "";
      if (kValueRoles.count(nodes[i].role)) value(i);
    });
    batch_.property(ref, kAccessible, "Name", [this, i](GVariant* v) {
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) nodes[i].name = g_variant_get_string(v, nullptr);
    });
    if (placed) extents(i);
  }

  // The children of an application are its windows.
  void children(int i, bool descend) {
    batch_.call(nodes[i].ref, kAccessible, "GetChildren", nullptr, "(a(so))", [this, i, descend](GVariant* r) {
      const bool placed = descend || nodes[i].parent >= 0;
      for (const Ref& c : refs_of(r)) {
        const int k = add(c, i, descend, placed);
        if (k == -1) break;
        if (k >= 0) nodes[i].children.push_back(k);
      }
    });
  }

  void wait() { batch_.wait(); }

 private:
  // Screen coordinates.
  void extents(int i) {
    batch_.call(nodes[i].ref, kComponent, "GetExtents", g_variant_new("(u)", 0u), "((iiii))", [this, i](GVariant* r) {
      Node& n = nodes[i];
      g_variant_get(r, "((iiii))", &n.x, &n.y, &n.w, &n.h);
    });
  }
  void value(int i) {
    batch_.property(nodes[i].ref, kValue, "CurrentValue", [this, i](GVariant* v) {
      if (!g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE) || !nodes[i].value.empty()) return;
      char buf[32];
      g_snprintf(buf, sizeof buf, "%g", g_variant_get_double(v));
      nodes[i].value = buf;
    });
  }
  void text(int i) {
    batch_.call(nodes[i].ref, kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)", [this, i](GVariant* r) {
      if (nodes[i].role == "password text") return;
      const gchar* s = nullptr;
      g_variant_get(r, "(&s)", &s);
      if (s && *s) nodes[i].value = cut_to(s, kMaxValueChars);
    });
  }

  Batch batch_;
  std::unordered_set<std::string> seen_;
};

// A box in the caller's units.
struct Box {
  double x, y, w, h;
};
Box box(const Node& n, double scale) { return {n.x * scale, n.y * scale, n.w * scale, n.h * scale}; }

bool on_screen(const Box& b, LogicalSize screen) {
  return b.w > 0 && b.h > 0 && b.x < screen.w && b.y < screen.h && b.x + b.w > 0 && b.y + b.h > 0;
}

bool contains(const Box& b, LogicalPoint p) { return p.x >= b.x && p.y >= b.y && p.x < b.x + b.w && p.y < b.y + b.h; }

// Worth a line: what has a name or a value, or takes focus or a check.
// A label that only repeats its parent's name (a button's) is left out.
bool worth_listing(const Node& n, const std::string& parent_name) {
  if (n.role == "label" && !n.name.empty() && n.name == parent_name) return false;
  return !n.name.empty() || !n.value.empty() || has(n, kFocusable) || has(n, kFocused) || has(n, kCheckable);
}

Element element_of(const Node& n, double scale) {
  Element e;
  e.role = n.role;
  e.name = cut_to(n.name, kMaxValueChars);
  e.value = n.value;
  if (has(n, kFocused)) e.states.push_back("focused");
  if (!has(n, kEnabled) && !has(n, kSensitive)) e.states.push_back("disabled");
  if (has(n, kChecked)) e.states.push_back("checked");
  if (has(n, kSelected)) e.states.push_back("selected");
  const Box b = box(n, scale);
  e.x = b.x;
  e.y = b.y;
  e.w = b.w;
  e.h = b.h;
  return e;
}

// Depth first from `root`, in the toolkit's order of children.
void collect(const std::vector<Node>& nodes, int root, LogicalSize screen, double scale, std::size_t limit,
             Elements& out) {
  struct Item {
    int node;
    std::string parent_name;
  };
  std::vector<Item> stack;
  for (auto it = nodes[root].children.rbegin(); it != nodes[root].children.rend(); ++it)
    stack.push_back({*it, nodes[root].name});
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Node& n = nodes[item.node];
    if (!n.have_states || !has(n, kShowing)) continue;
    const bool listed = on_screen(box(n, scale), screen) && worth_listing(n, item.parent_name);
    if (listed) {
      if (out.items.size() >= limit) {
        out.truncated = true;
        return;
      }
      out.items.push_back(element_of(n, scale));
    }
    const std::string& passed = listed ? n.name : item.parent_name;
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, passed});
  }
}

// The desktop's applications and their windows, and which window has the
// focus: the one whose state says it is active, or without a window manager
// that marks one, the showing window under `pointer` (the newest).
struct Desktop {
  Walk top;
  int chosen = -1;
  explicit Desktop(GDBusConnection* bus) : top(bus) {}
};

void find_focused_window(Desktop& d, const std::optional<LogicalPoint>& pointer, double scale) {
  Walk& top = d.top;
  const int root = top.add(Ref{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, -1, false, false);
  top.children(root, false);
  top.wait();
  for (int app : std::vector<int>(top.nodes[root].children)) top.children(app, false);
  top.wait();
  int under_pointer = -1;
  for (int app : top.nodes[root].children)
    for (int win : top.nodes[app].children) {
      const Node& w = top.nodes[win];
      if (!has(w, kShowing) && !has(w, kVisible)) continue;
      if (has(w, kActive) && d.chosen < 0) d.chosen = win;
      if (pointer && contains(box(w, scale), *pointer)) under_pointer = win;
    }
  if (d.chosen < 0) d.chosen = under_pointer;
}

struct Unref {
  GDBusConnection* b;
  ~Unref() { g_object_unref(b); }
};

}  // namespace

Elements focused_elements(LogicalSize screen, LogicalPoint pointer, std::size_t limit, bool wayland,
                          double scale) {
  GDBusConnection* bus = bus_connection();
  Unref unref{bus};
  Desktop desktop(bus);
  find_focused_window(desktop, pointer, scale);
  Walk& top = desktop.top;
  const int chosen = desktop.chosen;
  Elements out;
  if (chosen < 0) return out;
  const int app = top.nodes[chosen].parent;
  out.window = cut_to(top.nodes[chosen].name, 80);
  out.application = cut_to(top.nodes[app].name, 80);
  if (const Box w = box(top.nodes[chosen], scale); wayland && (w.w < screen.w || w.h < screen.h))
    out.note = "이 창은 화면을 다 채우지 않습니다: Wayland에서는 앱이 자기 창의 위치를 모르므로 상자가 창의 왼쪽 위를 "
               "기준으로 할 수 있습니다. 창을 최대화하거나, 스크린샷으로 확인하세요.";

  // The chosen window first, then its application's other showing windows.
  std::vector<Ref> windows{top.nodes[chosen].ref};
  for (int win : top.nodes[app].children)
    if (win != chosen && has(top.nodes[win], kShowing)) windows.push_back(top.nodes[win].ref);
  Walk walk(bus);
  std::vector<int> roots;
  for (const Ref& r : windows) roots.push_back(walk.add(r, -1, true, true));
  walk.wait();
  for (int r : roots) {
    if (r == -1) break;
    if (r < 0) continue;
    collect(walk.nodes, r, screen, scale, limit, out);
    if (out.truncated) break;
  }
  if (walk.cut) out.truncated = true;
  return out;
}

std::optional<Focus> focus() {
  GDBusConnection* bus = bus_connection();
  Unref unref{bus};
  Desktop desktop(bus);
  find_focused_window(desktop, std::nullopt, 1.0);
  if (desktop.chosen < 0) return std::nullopt;
  Focus out;
  Walk walk(bus);
  const int root = walk.add(desktop.top.nodes[desktop.chosen].ref, -1, true, false);
  walk.wait();
  // Toolkits mark the focused object and, some of them (Qt), its containers
  // too: the deepest is the one that takes the keys.
  int depth_found = -1;
  for (int i = 0; i < static_cast<int>(walk.nodes.size()); ++i) {
    if (root < 0 || !has(walk.nodes[i], kFocused)) continue;
    int depth = 0;
    for (int p = walk.nodes[i].parent; p >= 0; p = walk.nodes[p].parent) ++depth;
    if (depth > depth_found) {
      depth_found = depth;
      out.role = walk.nodes[i].role;
      out.editable = has(walk.nodes[i], kEditable);
    }
  }
  return out;
}

}  // namespace mirevo::platform::atspi
