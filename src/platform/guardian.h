// The guardian: a small companion process that lets go of what this process
// holds on the desktop when this process dies in a way it cannot see itself
// (SIGKILL, a crash, the kernel's OOM killer). Every ending the program does
// see releases by itself; this covers the rest.
//
// The main process starts it at start (the same binary, `--guardian
// <backend>`), in a process group of its own, joined by a stream socket. A
// backend tells of every hold before it takes it (a button or key about to go
// down, a key code about to be remapped) and of its end after: small fixed
// records, written as the state changes. The guardian keeps the set, holds a
// connection of its own to the desktop, and when the socket reaches its end
// (the main process is gone, however it went) it releases every button and
// key still in the set, gives every remapped code back, and exits. It never
// sends input otherwise. The main process watches the socket too: when the
// guardian dies it says so on stderr and starts another, which learns the
// current set at once.
//
// Where the desktop itself lets go of a dead client's input (GNOME's
// remote-desktop session ends with its bus connection), no guardian runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace mirevo::platform::guardian {

// What a backend holds, in the backend's own numbers: X button numbers and
// key codes on X11, Linux input codes on Wayland, virtual key codes on macOS.
enum class Hold : std::uint8_t { Button = 'b', Key = 'k', Remap = 'r' };

struct Held {
  std::set<std::uint32_t> buttons;
  std::set<std::uint32_t> keys;
  std::map<std::uint32_t, std::uint64_t> remaps;  // code -> the symbol we put there
  bool empty() const { return buttons.empty() && keys.empty() && remaps.empty(); }
  bool operator==(const Held&) const = default;
};

// ---- In the main process; any thread. Cheap when no guardian runs.

// Before a hold is taken.
void hold(Hold what, std::uint32_t id, std::uint64_t extra = 0);
// After it ended.
void let_go(Hold what, std::uint32_t id);
// The connection the holds belonged to is gone, and the holds with it.
void forget_all();

// What the guardian is told is held now (for tests).
Held told();

// Starts the guardian for the backend named `backend` (its name()) and
// watches it from a thread of its own. Returns false, having said why on
// stderr, when it could not be started; the program goes on without it.
bool start(const std::string& backend);

// The running guardian's process id, or -1 (for tests and --check).
long guardian_pid();

// ---- In the guardian process.

// The guardian's own hold on the desktop for one backend.
class Desk {
 public:
  virtual ~Desk() = default;
  // A descriptor to read and discard events from while waiting (a display
  // connection sends events whether asked or not), or -1.
  virtual int fd() { return -1; }
  virtual void drain() {}
  // Lets go of everything in `held`. Never throws.
  virtual void release(const Held& held) = 0;
};

// Reads records from `channel` until its end, keeping the set, then
// releases it through `desk` (made by `open_desk` at start, and again at the
// end if it failed then). Returns the exit status.
int serve(int channel, const std::function<std::unique_ptr<Desk>()>& open_desk);

// The record on the wire, and applying one to a set (shared by both sides).
struct Record {
  char op = 0;  // '+' hold, '-' let go, 'c' forget everything
  Hold what = Hold::Key;
  std::uint32_t id = 0;
  std::uint64_t extra = 0;
};
void apply(Held& held, const Record& r);

}  // namespace mirevo::platform::guardian
