// Windows: the sys layer over Win32. Commands run in a job object of their
// own, so a time-out ends whatever they started; the owner of a loopback
// connection comes from the TCP table and the owning process's token.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tcpmib.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sys/sys.h"
#include "sys/windows/wide.h"

namespace mirevo::sys {
namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE v = nullptr) {
    if (h) CloseHandle(h);
    h = v;
  }
};

// One argument as the C runtime's parser reads it back: quotes around, and
// backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(2 * slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

std::string drain(HANDLE from) {
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

}  // namespace

Outcome run(const Command& command) {
  Outcome outcome;
  if (command.argv.empty()) return outcome;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  Handle in_read, in_write, out_read, out_write, err_read, err_write, null_in;
  if (command.input) {
    if (!CreatePipe(&r, &w, &inherit, 0)) return outcome;
    in_read.reset(r), in_write.reset(w);
    SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
  } else {
    null_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
  }
  if (command.capture) {
    if (!CreatePipe(&r, &w, &inherit, 0)) return outcome;
    out_read.reset(r), out_write.reset(w);
    if (!CreatePipe(&r, &w, &inherit, 0)) return outcome;
    err_read.reset(r), err_write.reset(w);
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  } else {
    out_write.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr));
    err_write.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr));
  }
  std::wstring line;
  for (const std::string& a : command.argv) line += (line.empty() ? L"" : L" ") + quoted(wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = command.input ? in_read.h : null_in.h;
  si.hStdOutput = out_write.h;
  si.hStdError = err_write.h;
  Handle job(CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                      nullptr, &si, &pi))
    return outcome;
  Handle process(pi.hProcess), thread(pi.hThread);
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  in_read.reset(), out_write.reset(), err_write.reset();
  std::thread feeder, out_reader, err_reader;
  if (command.input) {
    feeder = std::thread([&] {
      DWORD n = 0;
      const std::string& text = *command.input;
      for (std::size_t at = 0; at < text.size(); at += n)
        if (!WriteFile(in_write.h, text.data() + at, static_cast<DWORD>(text.size() - at), &n, nullptr)) break;
      in_write.reset();
    });
  }
  if (command.capture) {
    out_reader = std::thread([&] { outcome.out = drain(out_read.h); });
    err_reader = std::thread([&] { outcome.err = drain(err_read.h); });
  }
  const DWORD waited = WaitForSingleObject(process.h, static_cast<DWORD>(command.limit_seconds * 1000));
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    outcome.status = Outcome::Status::Finished;
    outcome.exit_status = static_cast<int>(code);
  } else {
    outcome.status = Outcome::Status::TimedOut;
  }
  // Whatever it started ends with it; the pipes then reach their ends.
  if (job.h) TerminateJobObject(job.h, 1);
  TerminateProcess(process.h, 1);
  if (feeder.joinable()) feeder.join();
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();
  return outcome;
}

long start_companion(const std::vector<std::string>&, int& channel) {
  channel = -1;
  return -1;
}

std::string executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) throw std::runtime_error("cannot find the program's own path");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return narrow(std::filesystem::path(path).parent_path().wstring());
}

// SetThreadDescription (Windows 10 1607) is looked up: MinGW's headers may
// not declare it.
void name_this_thread(const char* name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe) describe(GetCurrentThread(), wide(name).c_str());
}

// The system allocator keeps what it keeps.
void reuse_freed_memory() {}

// Pages fault in as they are used.
void map_in(const void*, std::size_t, bool) {}

// Windows has no per-process limit on sockets to raise.
long raise_open_file_limit() { return 16384; }

std::optional<std::string> peer_lookup() { return std::string("tcp-table"); }

namespace {

// The SID of the user a process runs as; empty when it cannot be opened (a
// process of another user or session, or one that has ended).
std::vector<unsigned char> process_user(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.h) return {};
  HANDLE t = nullptr;
  if (!OpenProcessToken(process.h, TOKEN_QUERY, &t)) return {};
  Handle token(t);
  DWORD size = 0;
  GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !GetTokenInformation(token.h, TokenUser, buf.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

const std::vector<unsigned char>& own_user() {
  static const std::vector<unsigned char> me = process_user(GetCurrentProcessId());
  return me;
}

// Another user than this process's, as loopback_peer_uid says it.
constexpr unsigned kOtherUser = std::numeric_limits<unsigned>::max() - 1;

}  // namespace

unsigned own_uid() { return 1000; }

std::vector<std::optional<unsigned>> loopback_peer_uids(const std::vector<LoopbackConnection>& conns) {
  std::vector<std::optional<unsigned>> owners(conns.size());
  if (conns.empty()) return owners;
  ULONG size = 0;
  std::vector<unsigned char> table;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  for (int tries = 0; tries < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
    table.resize(size ? size : 64 * 1024);
    size = static_cast<ULONG>(table.size());
    rc = GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (rc != NO_ERROR) return owners;
  const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  const std::vector<unsigned char>& me = own_user();
  for (std::size_t i = 0; i < conns.size(); ++i) {
    const LoopbackConnection& c = conns[i];
    for (DWORD k = 0; k < t->dwNumEntries; ++k) {
      const MIB_TCPROW_OWNER_PID& row = t->table[k];
      // The peer's own row: its local end is the connection's peer end.
      if (row.dwState != MIB_TCP_STATE_ESTAB || ntohl(row.dwLocalAddr) != c.peer_addr ||
          ntohs(static_cast<u_short>(row.dwLocalPort)) != c.peer_port || ntohl(row.dwRemoteAddr) != c.local_addr ||
          ntohs(static_cast<u_short>(row.dwRemotePort)) != c.local_port)
        continue;
      if (row.dwOwningPid == 0) break;  // held by no process any more
      const std::vector<unsigned char> user = process_user(row.dwOwningPid);
      if (user.empty() || me.empty()) break;  // cannot vouch: unknown
      owners[i] = EqualSid(const_cast<unsigned char*>(user.data()), const_cast<unsigned char*>(me.data()))
                      ? own_uid()
                      : kOtherUser;
      break;
    }
  }
  return owners;
}

std::optional<unsigned> loopback_peer_uid(const LoopbackConnection& c) { return loopback_peer_uids({c}).front(); }

// On Windows SO_REUSEADDR lets another socket take a port already bound:
// never.
bool reuse_address_for_listening() { return false; }

}  // namespace mirevo::sys
