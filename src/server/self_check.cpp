#include "server/self_check.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "sys/sys.h"

namespace mirevo::server {
namespace {

using platform::CheckItem;

CheckItem clipboard(platform::Backend& backend) {
  const platform::TextEntry entry = backend.text_entry();
  if (!entry.pastes) return {true, false, "클립보드 명령: 필요 없음 (이 데스크톱에서는 텍스트를 키보드로 입력합니다)"};
  if (entry.clipboard_read.empty()) return {true, true, "클립보드: 데스크톱 세션이 직접 읽고 씀 (명령 필요 없음)"};
  const std::string name = entry.clipboard_read.back();
  const sys::Outcome r = sys::run({entry.clipboard_read, std::nullopt, true, 3});
  if (r.status == sys::Outcome::Status::Finished) return {true, true, "클립보드 명령 " + name + " 동작함"};
  return {false, true, "클립보드 명령 " + name + "을(를) 실행할 수 없음 — 설치하거나 PATH를 확인하세요"};
}

CheckItem dashboard_port(long long port) {
  const std::string p = std::to_string(port);
  bool free = false;
  if (port >= 0 && port <= 65535) {
    // Bound as the dashboard binds, without SO_REUSEADDR.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec)
      probe.bind({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    free = !ec;
  }
  if (free) return {true, false, "대시보드 포트 " + p + " 비어 있음"};
  return {false, false, "대시보드 포트 " + p + " 사용 중 — 시스템이 고른 다른 포트를 씁니다 (MIREVO_PORT로 바꿀 수 있음)"};
}

CheckItem page(const std::string& here) {
  const std::string path = here + "/static/index.html";
  if (std::filesystem::is_regular_file(path)) return {true, false, "대시보드 페이지 " + path + " 있음"};
  return {false, false, "대시보드 페이지 " + path + "이(가) 없음 — static/ 폴더를 실행 파일 옆에 두세요"};
}

CheckItem dashboard_users() {
  if (const auto way = sys::peer_lookup())
    return {true, false, "대시보드 사용자 확인: " + *way + " (다른 사용자의 연결은 거절합니다)"};
  return {false, false,
          "대시보드 사용자 확인 불가 (inet_diag도 /proc/net/tcp도 쓸 수 없음) — 이 컴퓨터의 다른 사용자도 "
          "대시보드에 연결할 수 있습니다"};
}

}  // namespace

int self_check(platform::Backend& backend, const std::string& chosen_because, long long port,
               const std::string& here) {
  std::vector<CheckItem> items = {
      {true, true, "백엔드: " + backend.name() + (chosen_because.empty() ? "" : " (" + chosen_because + ")")}};
  for (auto& item : backend.check()) items.push_back(std::move(item));
  items.push_back(clipboard(backend));
  items.push_back(dashboard_port(port));
  items.push_back(dashboard_users());
  items.push_back(page(here));
  bool usable = true;
  for (const CheckItem& item : items) {
    std::printf("%s %s\n", item.ok ? "✔" : "✗", item.text.c_str());
    usable = usable && (item.ok || !item.needed);
  }
  std::printf(usable ? "도구를 쓸 수 있습니다.\n" : "없는 것이 있어 도구가 동작하지 않습니다.\n");
  std::fflush(stdout);
  return usable ? 0 : 1;
}

}  // namespace mirevo::server
