// The person's own hands, seen by low-level mouse and keyboard hooks on a
// thread of their own (the system calls such hooks through the installing
// thread's message loop). Everything we send carries our mark, so what
// lacks it is the person's; the pointer's place, which cannot say who put
// it there, is not needed.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/hands_account.h"
#include "platform/windows/windows.h"

namespace mirevo::platform::windows {
namespace {

class PersonHooks {
 public:
  // Hands since the last call; `moved` in logical points at `scale`, and
  // nullopt while the hooks cannot run (another desktop, a system that
  // refuses them): the control layer then tells from the pointer's place.
  Hands take(double scale) {
    Hands h;
    if (!running()) return h;
    std::lock_guard lock(lock_);
    const HandsAccount::Taken t = account_.take([](HandsAccount::Device device, unsigned id) {
      if (device == HandsAccount::Device::Key) return down(static_cast<int>(id));
      // The system's button state is the physical buttons', before the
      // person's choice of a left-handed mouse swaps them: left and right
      // stand for each other here.
      if (id == 1 || id == 3) return down(VK_LBUTTON) || down(VK_RBUTTON);
      return down(id == 2 ? VK_MBUTTON : id == 4 ? VK_XBUTTON1 : VK_XBUTTON2);
    });
    h.moved = LogicalPos{t.dx / scale, t.dy / scale};
    h.holding = t.holding;
    return h;
  }

 private:
  enum class State { Off, Starting, Running };

  // Starts the hooks' thread once; a refusal is tried again after a while.
  bool running() {
    std::unique_lock lock(lock_);
    if (state_ == State::Running) return true;
    const auto now = std::chrono::steady_clock::now();
    if (state_ == State::Starting || (tried_ && now - *tried_ < std::chrono::seconds(5))) return false;
    tried_ = now;
    state_ = State::Starting;
    lock.unlock();
    std::thread([this] { run(); }).detach();
    lock.lock();
    started_.wait_for(lock, std::chrono::seconds(1), [this] { return state_ != State::Starting; });
    return state_ == State::Running;
  }

  void run() {
    _self = this;
    const HINSTANCE module = GetModuleHandleW(nullptr);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, &PersonHooks::on_mouse, module, 0);
    HHOOK keys = mouse ? SetWindowsHookExW(WH_KEYBOARD_LL, &PersonHooks::on_key, module, 0) : nullptr;
    {
      std::lock_guard lock(lock_);
      POINT at{};
      if (keys && GetCursorPos(&at)) account_.start({at.x, at.y});
      state_ = keys ? State::Running : State::Off;
    }
    started_.notify_all();
    if (!keys) {
      if (mouse) UnhookWindowsHookEx(mouse);
      return;
    }
    // The system calls the hooks while this loop waits for messages; for
    // the life of the process (nothing posts a quit).
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    }
  }

  static bool down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

  // Quick and never blocking for long: the system passes over a hook that
  // keeps the input waiting, and in the end takes it away.
  static LRESULT CALLBACK on_mouse(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
      const auto* e = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
      const bool ours = is_ours(e->flags & LLMHF_INJECTED, e->dwExtraInfo);
      std::lock_guard lock(_self->lock_);
      HandsAccount& a = _self->account_;
      const auto press = [&](unsigned id, bool down) { a.press(HandsAccount::Device::Button, id, down, ours); };
      switch (message) {
        case WM_MOUSEMOVE: a.pointer({e->pt.x, e->pt.y}, ours); break;
        case WM_LBUTTONDOWN: press(1, true); break;
        case WM_LBUTTONUP: press(1, false); break;
        case WM_MBUTTONDOWN: press(2, true); break;
        case WM_MBUTTONUP: press(2, false); break;
        case WM_RBUTTONDOWN: press(3, true); break;
        case WM_RBUTTONUP: press(3, false); break;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP: press(HIWORD(e->mouseData) == XBUTTON1 ? 4 : 5, message == WM_XBUTTONDOWN); break;
        default: break;
      }
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  static LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
      const auto* e = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
      // VK_PACKET carries a character, not a key anyone holds.
      if (e->vkCode != VK_PACKET) {
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        std::lock_guard lock(_self->lock_);
        _self->account_.press(HandsAccount::Device::Key, e->vkCode, down,
                              is_ours(e->flags & LLKHF_INJECTED, e->dwExtraInfo));
      }
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  static inline PersonHooks* _self = nullptr;  // the hooks' thread's object

  std::mutex lock_;
  std::condition_variable started_;
  State state_ = State::Off;
  std::optional<std::chrono::steady_clock::time_point> tried_;
  HandsAccount account_;
};

}  // namespace

Hands person_hands(double scale) {
  // For the life of the process: the hooks' thread runs as long and uses it.
  static PersonHooks* hooks = new PersonHooks;
  return hooks->take(scale);
}

}  // namespace mirevo::platform::windows
