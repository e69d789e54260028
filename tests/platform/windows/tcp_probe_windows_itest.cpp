// The latency probe on Winsock: a server that accepts and one that refuses have both answered; a
// name that does not resolve has not, and the probe still returns.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "platform/tcp_probe.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound to a free loopback port; listening when asked.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen) {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ::bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listen) {
      ::listen(sock_, 4);
    } else {
      ::closesocket(sock_);  // the port is free again: a connection there is refused
      sock_ = INVALID_SOCKET;
    }
  }
  ~LoopbackPort() {
    if (sock_ != INVALID_SOCKET) ::closesocket(sock_);
    ::WSACleanup();
  }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET sock_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

TEST(WinsockTcpProbe, AcceptedAndRefusedAnswerAnUnknownNameDoesNot) {
  const LoopbackPort listening(true);
  const LoopbackPort closed(false);
  const auto latencies = probe_tcp_answers({{"127.0.0.1", listening.port()},
                                            {"localhost", listening.port()},
                                            {"127.0.0.1", closed.port()},
                                            {"no-such-host.invalid", 443}},
                                           60s);  // a hang guard: every answer here comes at once
  ASSERT_EQ(latencies.size(), 4u);
  EXPECT_TRUE(latencies[0].has_value());
  EXPECT_TRUE(latencies[1].has_value());
  EXPECT_TRUE(latencies[2].has_value());
  EXPECT_FALSE(latencies[3].has_value());
  EXPECT_TRUE(probe_tcp_answers({}, 60s).empty());
}

}  // namespace
}  // namespace hl
