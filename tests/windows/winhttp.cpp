// A Windows client of the dashboard for the end-to-end tests under Wine: the
// dashboard serves only this user's Windows processes, and under Wine only
// Windows processes have an owner it can vouch for.
// Usage: winhttp METHOD PORT PATH [BODY]; prints the status code on the first
// line, the body's length in bytes on the second, then the body.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  const std::string method = argv[1], port = argv[2], path = argv[3], body = argc > 4 ? argv[4] : "";
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 3;
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n";
  if (method == "POST")
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  for (std::size_t sent = 0; sent < req.size();) {
    const int n = send(s, req.data() + sent, static_cast<int>(req.size() - sent), 0);
    if (n <= 0) return 3;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[65536];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  closesocket(s);
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (answer.size() < 12 || head_end == std::string::npos) return 4;
  const std::string payload = answer.substr(head_end + 4);
  std::printf("%s\n%zu\n", answer.substr(9, 3).c_str(), payload.size());
  std::fwrite(payload.data(), 1, payload.size(), stdout);
  return 0;
}
