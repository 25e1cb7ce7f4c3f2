// The guardian on Windows (platform/guardian.h): the same program as a child
// process, `--guardian windows`, fed the records through its standard input
// (a pipe) and waiting on the main process's handle, which it inherits (its
// value in MIREVO_GUARDIAN_PARENT). When that handle is signalled, the main
// process has ended, however it went: the guardian sends the releases of
// everything still held and exits. The main process watches the guardian's
// handle and starts another when it dies.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/guardian_companion.h"
#include "platform/windows/windows.h"
#include "sys/windows/wide.h"

namespace mirevo::platform {
namespace guardian {
namespace {

constexpr const wchar_t* kParentVariable = L"MIREVO_GUARDIAN_PARENT";

// A pipe's write waits while the pipe is full, and an anonymous pipe cannot
// be asked whether it has room: the records go out from a writer thread of
// the companion's own, and send() only queues them.
class ProcessCompanion final : public Companion {
 public:
  ProcessCompanion(HANDLE process, HANDLE channel, long pid)
      : _process(process), _channel(channel), _pid(pid), _wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    _writer = std::thread([this] { write_out(); });
  }
  // Only once the process has ended: the writer's last write then fails.
  ~ProcessCompanion() override {
    {
      std::lock_guard lock(_lock);
      _closing = true;
    }
    _more.notify_all();
    _writer.join();
    CloseHandle(_process);
    CloseHandle(_channel);
    if (_wake) CloseHandle(_wake);
  }

  long pid() const override { return _pid; }

  void send(const unsigned char* data, std::size_t n) override {
    std::lock_guard lock(_lock);
    if (_ended) return;
    if (_queue.empty() && !_writing) {
      _since = Clock::now();
      if (_wake) SetEvent(_wake);
    }
    _queue.insert(_queue.end(), data, data + n);
    _more.notify_all();
  }

  std::size_t waiting() override {
    std::lock_guard lock(_lock);
    return _queue.size() + _in_write;
  }

  bool wait_end(double unread_seconds) override {
    for (;;) {
      DWORD timeout = INFINITE;
      {
        std::lock_guard lock(_lock);
        if (!_queue.empty() || _writing) {
          const double left = std::chrono::duration<double>(_since - Clock::now()).count() + unread_seconds;
          if (left <= 0) return false;
          timeout = static_cast<DWORD>(std::ceil(left * 1000));
        }
      }
      const HANDLE handles[2] = {_process, _wake};
      const DWORD got = WaitForMultipleObjects(_wake ? 2 : 1, handles, FALSE, _wake ? timeout : std::min<DWORD>(timeout, 100));
      if (got == WAIT_OBJECT_0 || got == WAIT_FAILED) {
        std::lock_guard lock(_lock);
        _ended = true;
        _queue.clear();
        return true;
      }
    }
  }

  void end() override {
    std::lock_guard lock(_lock);
    _ended = true;
    _queue.clear();
    TerminateProcess(_process, 1);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void write_out() {
    std::unique_lock lock(_lock);
    for (;;) {
      _more.wait(lock, [&] { return _closing || !_queue.empty(); });
      if (_queue.empty()) return;
      std::vector<unsigned char> out;
      out.swap(_queue);
      _writing = true;
      _in_write = out.size();
      lock.unlock();
      DWORD put = 0;
      const bool ok = WriteFile(_channel, out.data(), static_cast<DWORD>(out.size()), &put, nullptr);
      lock.lock();
      _writing = false;
      _in_write = 0;
      _since = Clock::now();
      if (!ok) {
        _ended = true;
        _queue.clear();
      }
    }
  }

  const HANDLE _process;
  const HANDLE _channel;  // our end of the guardian's standard input
  const long _pid;
  const HANDLE _wake;     // set when records start to wait
  std::mutex _lock;       // guards what follows
  std::condition_variable _more;
  std::vector<unsigned char> _queue;
  std::size_t _in_write = 0;
  bool _writing = false, _ended = false, _closing = false;
  Clock::time_point _since;  // when the guardian last took records, or records began to wait
  std::thread _writer;
};

}  // namespace

std::unique_ptr<Companion> start_companion(const std::string& backend, std::string& why) {
  const auto failed = [&why] {
    why = "오류 " + std::to_string(GetLastError());
    return nullptr;
  };
  HANDLE parent = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &parent, SYNCHRONIZE, TRUE, 0))
    return failed();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    auto none = failed();
    CloseHandle(parent);
    return none;
  }
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" --guardian " + sys::wide(backend);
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
                     nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(si.lpAttributeList);
  SetEnvironmentVariableW(kParentVariable, nullptr);
  CloseHandle(read_end);
  CloseHandle(parent);
  if (!started) {
    CloseHandle(write_end);
    why = "오류 " + std::to_string(error);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return std::make_unique<ProcessCompanion>(pi.hProcess, write_end, static_cast<long>(pi.dwProcessId));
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
      std::lock_guard l(lock);
      have = apply_records(held, buf, have + got);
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
