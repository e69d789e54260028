#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/windows/win32.h"
#include "platform/tcp_probe.h"

namespace hl {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::uint64_t whole_ms(SteadyClock::duration elapsed) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string without_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Winsock, started once for the process and never cleaned up: other parts may use it meanwhile.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// The probes' shared block: each probe runs on a thread of its own, since the system resolver
// cannot be given a time limit; a probe past the limit is abandoned and finishes in the background.
struct Probes {
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t pending = 0;
  std::vector<std::optional<std::uint64_t>> latencies;
};

// The connection attempt to the first address `host` resolves to (a literal is taken as it
// stands), waited for until `deadline`. Accepted or refused, the server answered.
std::optional<std::uint64_t> probe_one(const std::string& host, std::uint16_t port,
                                       SteadyClock::time_point deadline) {
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfoW* list = nullptr;
  const std::wstring name = win32::wide(host);
  const std::wstring service = std::to_wstring(port);
  if (::GetAddrInfoW(name.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<addrinfoW, void (*)(addrinfoW*)> owned(list, ::FreeAddrInfoW);
  // A name resolved past the limit is not tried any more.
  if (SteadyClock::now() >= deadline) return std::nullopt;
  const SOCKET sock = ::socket(list->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) return std::nullopt;
  const std::unique_ptr<void, void (*)(void*)> closer(
      reinterpret_cast<void*>(sock), [](void* s) { ::closesocket(reinterpret_cast<SOCKET>(s)); });
  u_long non_blocking = 1;
  if (::ioctlsocket(sock, FIONBIO, &non_blocking) != 0) return std::nullopt;
  const auto attempt = SteadyClock::now();
  if (::connect(sock, list->ai_addr, static_cast<int>(list->ai_addrlen)) == 0) {
    return whole_ms(SteadyClock::now() - attempt);
  }
  const int error = ::WSAGetLastError();
  if (error == WSAECONNREFUSED) return whole_ms(SteadyClock::now() - attempt);
  if (error != WSAEWOULDBLOCK) return std::nullopt;
  const auto now = SteadyClock::now();
  const auto left = std::chrono::ceil<std::chrono::microseconds>(
      std::max(deadline - now, SteadyClock::duration::zero()));
  timeval timeout{static_cast<long>(left.count() / 1000000),
                  static_cast<long>(left.count() % 1000000)};
  // Windows reports a connection that was made as writable and one that failed as an exception.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock, &writable);
  FD_SET(sock, &failed);
  if (::select(0, nullptr, &writable, &failed, &timeout) <= 0) return std::nullopt;
  const auto answered = SteadyClock::now();
  if (FD_ISSET(sock, &writable)) return whole_ms(answered - attempt);
  int failure = 0;
  int length = sizeof failure;
  if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) == 0 &&
      failure == WSAECONNREFUSED) {
    return whole_ms(answered - attempt);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> probe_tcp_answers(
    const std::vector<TcpProbeTarget>& targets, std::chrono::milliseconds limit) {
  const SteadyClock::time_point deadline = SteadyClock::now() + limit;
  auto shared = std::make_shared<Probes>();
  shared->latencies.assign(targets.size(), std::nullopt);
  if (!winsock_ready()) return shared->latencies;
  std::unique_lock lock(shared->mutex);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    try {
      std::thread(
          [shared, deadline, i](std::string host, std::uint16_t port) {
            const auto latency = probe_one(host, port, deadline);
            std::lock_guard done(shared->mutex);
            shared->latencies[i] = latency;
            if (--shared->pending == 0) shared->finished.notify_all();
          },
          without_brackets(targets[i].host), targets[i].port)
          .detach();
      ++shared->pending;
    } catch (const std::system_error&) {
      // no thread for it: no answer
    }
  }
  shared->finished.wait_until(lock, deadline, [&] { return shared->pending == 0; });
  return shared->latencies;
}

}  // namespace hl
