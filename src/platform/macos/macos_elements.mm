#import <ApplicationServices/ApplicationServices.h>
#import <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/macos/macos_elements.h"

namespace mirevo::platform::macos {
namespace {

// A hung application must not hang the tool.
constexpr float kMessagingTimeout = 1.0f;
// A window of a browser can hold tens of thousands of elements.
constexpr std::size_t kMaxElements = 4000;
constexpr std::size_t kMaxChars = 200;

// Holds one Core Foundation reference and lets go of it.
struct Held {
  CFTypeRef ref = nullptr;
  Held() = default;
  explicit Held(CFTypeRef r) : ref(r) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (ref) CFRelease(ref);
  }
};

// What is asked of every element, in one message.
enum Attr { kRole, kSubrole, kTitle, kDescription, kValue, kPosition, kSize, kEnabled, kFocused, kSelected, kChildren,
            kAttrCount };

CFArrayRef attribute_names() {
  static CFArrayRef names = [] {
    const void* values[kAttrCount] = {kAXRoleAttribute,        kAXSubroleAttribute,  kAXTitleAttribute,
                                      kAXDescriptionAttribute, kAXValueAttribute,    kAXPositionAttribute,
                                      kAXSizeAttribute,        kAXEnabledAttribute,  kAXFocusedAttribute,
                                      kAXSelectedAttribute,    kAXChildrenAttribute};
    return CFArrayCreate(kCFAllocatorDefault, values, kAttrCount, &kCFTypeArrayCallBacks);
  }();
  return names;
}

bool is_missing(CFTypeRef v) {
  return !v || (CFGetTypeID(v) == AXValueGetTypeID() && AXValueGetType(static_cast<AXValueRef>(v)) == kAXValueTypeAXError);
}

std::string text_of(CFTypeRef v) {
  if (is_missing(v) || CFGetTypeID(v) != CFStringGetTypeID()) return "";
  const CFStringRef s = static_cast<CFStringRef>(v);
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return "";
  out.resize(std::char_traits<char>::length(out.c_str()));
  // One line, at most kMaxChars characters.
  std::string cut;
  std::size_t chars = 0;
  for (char c : out) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && chars++ == kMaxChars) {
      cut += "…";
      break;
    }
    cut += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  return cut;
}

bool flag(CFTypeRef v) {
  return !is_missing(v) && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

// A number value (a check box's 0, 1 or 2; a slider's position).
bool number(CFTypeRef v, double& out) {
  return !is_missing(v) && CFGetTypeID(v) == CFNumberGetTypeID() &&
         CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &out);
}

struct Walk {
  LogicalSize screen;
  std::size_t limit;
  Elements out;
  std::size_t visited = 0;

  // Depth first, in the order the application gives its children.
  void visit(AXUIElementRef element, const std::string& parent_name) {
    if (out.truncated || visited++ >= kMaxElements) {
      out.truncated = true;
      return;
    }
    CFArrayRef values = nullptr;
    if (AXUIElementCopyMultipleAttributeValues(element, attribute_names(), 0, &values) != kAXErrorSuccess || !values)
      return;
    Held hold(values);
    if (CFArrayGetCount(values) < kAttrCount) return;
    auto at = [&](Attr a) { return static_cast<CFTypeRef>(CFArrayGetValueAtIndex(values, a)); };

    Element e;
    e.role = text_of(at(kRole));
    e.name = text_of(at(kTitle));
    if (e.name.empty()) e.name = text_of(at(kDescription));
    const bool secure = text_of(at(kSubrole)) == "AXSecureTextField";
    double n = 0;
    if (!secure) e.value = text_of(at(kValue));
    const bool checkable = e.role == "AXCheckBox" || e.role == "AXRadioButton";
    if (!checkable && !secure && e.value.empty() && number(at(kValue), n)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", n);
      e.value = buf;
    }
    if (flag(at(kFocused))) e.states.push_back("focused");
    if (!is_missing(at(kEnabled)) && !flag(at(kEnabled))) e.states.push_back("disabled");
    if (checkable && number(at(kValue), n) && n != 0) e.states.push_back("checked");
    if (flag(at(kSelected))) e.states.push_back("selected");
    CGPoint p{0, 0};
    CGSize s{0, 0};
    const bool placed = !is_missing(at(kPosition)) && !is_missing(at(kSize)) &&
                        AXValueGetValue(static_cast<AXValueRef>(at(kPosition)), kAXValueTypeCGPoint, &p) &&
                        AXValueGetValue(static_cast<AXValueRef>(at(kSize)), kAXValueTypeCGSize, &s);
    e.x = p.x;
    e.y = p.y;
    e.w = s.width;
    e.h = s.height;

    const bool on_screen = placed && e.w > 0 && e.h > 0 && e.x < screen.w && e.y < screen.h && e.x + e.w > 0 &&
                           e.y + e.h > 0;
    // A static text that only repeats its parent's name (a button's) is
    // left out; so is a group with nothing to say.
    const bool repeats = e.role == "AXStaticText" && e.value == parent_name && !parent_name.empty();
    const bool worth = !e.name.empty() || !e.value.empty() || !e.states.empty() || e.role == "AXButton" ||
                       e.role == "AXTextField" || e.role == "AXCheckBox" || e.role == "AXRadioButton";
    const bool listed = on_screen && worth && !repeats;
    if (listed) {
      if (out.items.size() >= limit) {
        out.truncated = true;
        return;
      }
      out.items.push_back(e);
    }
    const CFTypeRef kids = at(kChildren);
    if (is_missing(kids) || CFGetTypeID(kids) != CFArrayGetTypeID()) return;
    const CFArrayRef list = static_cast<CFArrayRef>(kids);
    const std::string passed = listed ? (e.name.empty() ? e.value : e.name) : parent_name;
    for (CFIndex i = 0; i < CFArrayGetCount(list) && !out.truncated; ++i)
      visit(static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(list, i)), passed);
  }
};

// The element's attribute, owned by the caller, or nullptr.
CFTypeRef copy(AXUIElementRef element, CFStringRef attribute) {
  CFTypeRef value = nullptr;
  if (AXUIElementCopyAttributeValue(element, attribute, &value) != kAXErrorSuccess) return nullptr;
  return value;
}

}  // namespace

Elements focused_elements(LogicalSize screen, std::size_t limit) {
  Held system(AXUIElementCreateSystemWide());
  const AXUIElementRef wide = static_cast<AXUIElementRef>(system.ref);
  AXUIElementSetMessagingTimeout(wide, kMessagingTimeout);
  Held app(copy(wide, kAXFocusedApplicationAttribute));
  Walk walk{screen, limit, {}, 0};
  if (!app.ref || CFGetTypeID(app.ref) != AXUIElementGetTypeID()) return walk.out;
  const AXUIElementRef application = static_cast<AXUIElementRef>(app.ref);
  Held focused(copy(application, kAXFocusedWindowAttribute));
  Held all(copy(application, kAXWindowsAttribute));

  std::vector<AXUIElementRef> windows;
  if (focused.ref && CFGetTypeID(focused.ref) == AXUIElementGetTypeID())
    windows.push_back(static_cast<AXUIElementRef>(focused.ref));
  if (all.ref && CFGetTypeID(all.ref) == CFArrayGetTypeID()) {
    const CFArrayRef list = static_cast<CFArrayRef>(all.ref);
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
      const AXUIElementRef w = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(list, i));
      if (windows.empty() || !CFEqual(w, windows.front())) windows.push_back(w);
    }
  }
  if (windows.empty()) return walk.out;
  Held title(copy(windows.front(), kAXTitleAttribute));
  Held app_title(copy(application, kAXTitleAttribute));
  walk.out.window = text_of(title.ref);
  walk.out.application = text_of(app_title.ref);
  for (AXUIElementRef w : windows) {
    // The window itself heads the list; its contents are the elements.
    Held kids(copy(w, kAXChildrenAttribute));
    if (!kids.ref || CFGetTypeID(kids.ref) != CFArrayGetTypeID()) continue;
    const CFArrayRef list = static_cast<CFArrayRef>(kids.ref);
    for (CFIndex i = 0; i < CFArrayGetCount(list) && !walk.out.truncated; ++i)
      walk.visit(static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(list, i)), "");
    if (walk.out.truncated) break;
  }
  return walk.out;
}

}  // namespace mirevo::platform::macos
