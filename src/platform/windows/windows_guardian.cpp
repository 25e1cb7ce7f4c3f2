// The guardian on Windows (platform/guardian.h): the same program as a child
// process, `--guardian windows`, fed the records through its standard input
// (a pipe) and waiting on the main process's handle, which it inherits (its
// value in MIREVO_GUARDIAN_PARENT). When that handle is signalled, the main
// process has ended, however it went: the guardian sends the releases of
// everything still held and exits. The main process watches the guardian's
// handle and starts another when it dies.
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/guardian.h"
#include "platform/windows/windows.h"
#include "sys/windows/wide.h"

namespace mirevo::platform {
namespace guardian {
namespace {

constexpr std::size_t kRecordBytes = 16;
constexpr int kRestarts = 5;
constexpr double kRestartWindow = 60;
constexpr const wchar_t* kParentVariable = L"MIREVO_GUARDIAN_PARENT";

void encode(const Record& r, unsigned char out[kRecordBytes]) {
  std::memset(out, 0, kRecordBytes);
  out[0] = static_cast<unsigned char>(r.op);
  out[1] = static_cast<unsigned char>(r.what);
  std::memcpy(out + 4, &r.id, 4);
  std::memcpy(out + 8, &r.extra, 8);
}

Record decode(const unsigned char in[kRecordBytes]) {
  Record r;
  r.op = static_cast<char>(in[0]);
  r.what = static_cast<Hold>(in[1]);
  std::memcpy(&r.id, in + 4, 4);
  std::memcpy(&r.extra, in + 8, 8);
  return r;
}

std::mutex _lock;  // guards everything below
Held _held;
HANDLE _channel = nullptr;  // our end of the guardian's standard input
HANDLE _process = nullptr;
long _pid = -1;
std::string _backend;
std::deque<double> _restarts;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void send_locked(const Record& r) {
  if (!_channel) return;
  unsigned char buf[kRecordBytes];
  encode(r, buf);
  DWORD put = 0;
  (void)WriteFile(_channel, buf, sizeof buf, &put, nullptr);  // a dead guardian is the watcher's
}

bool spawn_locked() {
  HANDLE parent = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &parent, SYNCHRONIZE, TRUE, 0))
    return false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    CloseHandle(parent);
    return false;
  }
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" --guardian " + sys::wide(_backend);
  SetEnvironmentVariableW(kParentVariable,
                          std::to_wstring(reinterpret_cast<std::uintptr_t>(parent)).c_str());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = read_end;
  si.StartupInfo.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Only these handles go to the child.
  HANDLE pass[3] = {read_end, parent, GetStdHandle(STD_ERROR_HANDLE)};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  const bool listed = InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) &&
                      UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, pass,
                                                pass[2] ? sizeof pass : 2 * sizeof(HANDLE), nullptr, nullptr);
  PROCESS_INFORMATION pi{};
  // A process group of its own: the console's Ctrl+C is not for it.
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                     nullptr, nullptr, listed ? &si.StartupInfo : &si.StartupInfo, &pi);
  if (listed) DeleteProcThreadAttributeList(si.lpAttributeList);
  SetEnvironmentVariableW(kParentVariable, nullptr);
  CloseHandle(read_end);
  CloseHandle(parent);
  if (!started) {
    CloseHandle(write_end);
    return false;
  }
  CloseHandle(pi.hThread);
  _channel = write_end;
  _process = pi.hProcess;
  _pid = static_cast<long>(pi.dwProcessId);
  for (std::uint32_t b : _held.buttons) send_locked({'+', Hold::Button, b, 0});
  for (std::uint32_t k : _held.keys) send_locked({'+', Hold::Key, k, 0});
  return true;
}

void watch() {
  for (;;) {
    HANDLE process;
    {
      std::lock_guard lock(_lock);
      process = _process;
    }
    if (!process) return;
    WaitForSingleObject(process, INFINITE);
    std::lock_guard lock(_lock);
    CloseHandle(_process);
    CloseHandle(_channel);
    _process = _channel = nullptr;
    const double now = now_seconds();
    while (!_restarts.empty() && now - _restarts.front() > kRestartWindow) _restarts.pop_front();
    if (static_cast<int>(_restarts.size()) >= kRestarts) {
      std::fprintf(stderr,
                   "mirevo: 보호 프로세스가 %d번 연달아 끝나 더는 시작하지 않습니다. 이 프로세스가 강제로 끝나면 "
                   "눌린 키나 버튼이 남을 수 있습니다.\n",
                   kRestarts);
      _pid = -1;
      return;
    }
    _restarts.push_back(now);
    if (!spawn_locked()) {
      std::fprintf(stderr, "mirevo: 보호 프로세스가 끝났고 다시 시작할 수 없습니다 (오류 %lu)\n", GetLastError());
      _pid = -1;
      return;
    }
    std::fprintf(stderr, "mirevo: 보호 프로세스가 끝나 새로 시작했습니다 (pid %ld)\n", _pid);
  }
}

}  // namespace

void apply(Held& held, const Record& r) {
  const bool on = r.op == '+';
  if (r.op == 'c') {
    held = {};
    return;
  }
  if (r.op != '+' && r.op != '-') return;
  auto& set = r.what == Hold::Button ? held.buttons : held.keys;
  if (r.what == Hold::Remap) return;  // Windows remaps nothing
  on ? (void)set.insert(r.id) : (void)set.erase(r.id);
}

void hold(Hold what, std::uint32_t id, std::uint64_t extra) {
  const Record r{'+', what, id, extra};
  std::lock_guard lock(_lock);
  apply(_held, r);
  send_locked(r);
}

void let_go(Hold what, std::uint32_t id) {
  const Record r{'-', what, id, 0};
  std::lock_guard lock(_lock);
  apply(_held, r);
  send_locked(r);
}

void forget_all() {
  const Record r{'c', Hold::Key, 0, 0};
  std::lock_guard lock(_lock);
  apply(_held, r);
  send_locked(r);
}

Held told() {
  std::lock_guard lock(_lock);
  return _held;
}

long guardian_pid() {
  std::lock_guard lock(_lock);
  return _pid;
}

bool start(const std::string& backend) {
  std::lock_guard lock(_lock);
  if (_process) return true;
  _backend = backend;
  if (!spawn_locked()) {
    std::fprintf(stderr,
                 "mirevo: 보호 프로세스를 시작할 수 없습니다 (오류 %lu). 이 프로세스가 강제로 끝나면 눌린 키나 "
                 "버튼이 남을 수 있습니다.\n",
                 GetLastError());
    return false;
  }
  std::thread(watch).detach();
  return true;
}

// The guardian: records from standard input on a thread of their own; this
// thread waits for the main process to end.
int serve(int, const std::function<std::unique_ptr<Desk>()>& open_desk) {
  const char* parent_text = std::getenv("MIREVO_GUARDIAN_PARENT");
  const HANDLE parent = parent_text ? reinterpret_cast<HANDLE>(std::strtoull(parent_text, nullptr, 10)) : nullptr;
  if (!parent) {
    std::fprintf(stderr, "mirevo guardian: no main process to watch\n");
    return 2;
  }
  // The reader outlives this function (it is never joined): what it
  // touches lives as long as the process.
  static std::mutex lock;
  static Held held;
  std::thread([] {
    _setmode(0, _O_BINARY);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    unsigned char buf[kRecordBytes * 64];
    std::size_t have = 0;
    DWORD got = 0;
    while (ReadFile(in, buf + have, static_cast<DWORD>(sizeof buf - have), &got, nullptr) && got > 0) {
      have += got;
      std::size_t at = 0;
      {
        std::lock_guard l(lock);
        for (; have - at >= kRecordBytes; at += kRecordBytes) apply(held, decode(buf + at));
      }
      std::memmove(buf, buf + at, have - at);
      have -= at;
    }
  }).detach();
  WaitForSingleObject(parent, INFINITE);
  // Records written just before the end may still be in the pipe.
  Sleep(50);
  Held last;
  {
    std::lock_guard l(lock);
    last = held;
  }
  if (last.empty()) return 0;
  try {
    if (auto desk = open_desk()) desk->release(last);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirevo guardian: 눌린 입력을 뗄 수 없습니다: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace guardian

namespace windows {
namespace {

class Desk final : public guardian::Desk {
 public:
  void release(const guardian::Held& held) override {
    std::vector<INPUT> ups;
    for (std::uint32_t vk : held.keys) ups.push_back(key_input(static_cast<WORD>(vk), false));
    for (std::uint32_t b : held.buttons) {
      INPUT in{};
      in.type = INPUT_MOUSE;
      in.mi.dwFlags = b == 1 ? MOUSEEVENTF_LEFTUP : b == 2 ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_RIGHTUP;
      ups.push_back(in);
    }
    if (!ups.empty()) SendInput(static_cast<UINT>(ups.size()), ups.data(), sizeof(INPUT));
  }
};

}  // namespace

std::unique_ptr<guardian::Desk> guardian_desk() { return std::make_unique<Desk>(); }

}  // namespace windows
}  // namespace mirevo::platform
