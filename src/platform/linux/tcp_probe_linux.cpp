/*
 * Measures, for each target, how long a TCP connection attempt takes to be answered, all targets
 * at once within one overall limit. Address literals are connected at once; other hosts are
 * resolved on detached threads that report through the shared Resolutions block and its eventfd. A
 * single poll loop then waits on that eventfd and on every connecting socket, turning resolutions
 * into attempts and finished connections into latencies, until nothing is left to wait for or the
 * deadline passes. Each result sits at its target's position and is empty when no answer came in
 * time.
 */
#include "platform/tcp_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/unique_fd.h"

namespace hl {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// An address literal as it stands, without asking the resolver.
std::optional<Address> literal_address(const std::string& host, std::uint16_t port) {
  // The storage starts zeroed, so fields left unset here, such as flow info and scope id, are 0;
  // IPv4 is tried first, and text that parses as neither family gives none.
  Address address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

// Names are resolved on threads of their own: the system resolver cannot be given a time limit, so
// a resolution past the limit is abandoned and finishes in the background. The threads share this
// block, which keeps the wake-up descriptor open until the last of them is done.
struct Resolutions {
  std::mutex mutex;
  UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::vector<bool> done;
  std::vector<std::optional<Address>> found;
};

// Takes the shared block by value, so the block outlives the caller when the limit passes first.
// Only the first address getaddrinfo lists is kept; a failed lookup still marks its slot done,
// with no address, so the poll loop stops counting it.
void resolve(std::shared_ptr<Resolutions> shared, std::size_t index, std::string host,
             std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::optional<Address> address;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0 && list != nullptr &&
      list->ai_addrlen <= sizeof(sockaddr_storage)) {
    address.emplace();
    std::memcpy(&address->storage, list->ai_addr, list->ai_addrlen);
    address->length = list->ai_addrlen;
  }
  if (list != nullptr) freeaddrinfo(list);
  // done and found are written together under the lock, then the eventfd counter is raised to wake
  // the poll loop; several threads finishing before it reads add up to a single wake.
  std::lock_guard lock(shared->mutex);
  shared->done[index] = true;
  shared->found[index] = address;
  const std::uint64_t one = 1;
  (void)!write(shared->wake.get(), &one, sizeof one);
}

enum class Phase { Resolving, Connecting, Finished };

// A target goes Resolving, Connecting, Finished, or straight to Finished; latency_ms is set only
// when the server answered.
struct Probe {
  Phase phase = Phase::Resolving;
  UniqueFd socket;
  SteadyClock::time_point attempt;
  std::optional<std::uint64_t> latency_ms;
};

// Truncates: an attempt answered after 1.9 ms counts as 1.
std::uint64_t whole_ms(SteadyClock::duration elapsed) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Starts the connection attempt; a connection that is answered at once finishes the probe.
void start_attempt(Probe& probe, const std::optional<Address>& address) {
  // Marked finished first, so every early return below leaves the probe done without an answer.
  probe.phase = Phase::Finished;
  if (!address) return;
  UniqueFd fd(socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  probe.attempt = SteadyClock::now();
  // A refusal returned at once is still an answer from the server, so it is timed like an accepted
  // connection.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) ==
          0 ||
      errno == ECONNREFUSED) {
    probe.latency_ms = whole_ms(SteadyClock::now() - probe.attempt);
    return;
  }
  if (errno != EINPROGRESS) return;
  probe.socket = std::move(fd);
  probe.phase = Phase::Connecting;
}

// Strips the brackets of an IPv6 literal, so "[::1]" gives "::1"; any other text is returned as it
// is.
std::string without_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> probe_tcp_answers(
    const std::vector<TcpProbeTarget>& targets, std::chrono::milliseconds limit) {
  const SteadyClock::time_point deadline = SteadyClock::now() + limit;
  std::vector<Probe> probes(targets.size());
  auto shared = std::make_shared<Resolutions>();
  shared->done.assign(targets.size(), false);
  shared->found.assign(targets.size(), std::nullopt);

  // Resolutions still outstanding; while above zero the eventfd is watched as the first poll
  // entry.
  std::size_t resolving = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string host = without_brackets(targets[i].host);
    if (auto literal = literal_address(host, targets[i].port)) {
      start_attempt(probes[i], literal);
      continue;
    }
    try {
      std::thread(resolve, shared, i, host, targets[i].port).detach();
      ++resolving;
    } catch (const std::system_error&) {
      // std::thread throws std::system_error when no thread can be started.
      probes[i].phase = Phase::Finished;  // no thread for it: no answer
    }
  }

  for (;;) {
    std::vector<pollfd> waits;
    std::vector<std::size_t> owners;
    // When watched, the eventfd is always waits[0]; owners maps each later entry back to its
    // probe's index.
    if (resolving > 0 && shared->wake.valid()) waits.push_back({shared->wake.get(), POLLIN, 0});
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (probes[i].phase != Phase::Connecting) continue;
      waits.push_back({probes[i].socket.get(), POLLOUT, 0});
      owners.push_back(i);
    }
    const auto now = SteadyClock::now();
    // Probes still resolving or connecting when this ends keep no latency.
    if (waits.empty() || now >= deadline) break;
    // Rounded up, so 0.2 ms left polls for 1 ms instead of returning at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Any poll failure other than an interruption ends the probing with what was gathered so far.
    if (poll(waits.data(), waits.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
      break;
    }

    std::size_t first_socket = 0;
    // The same test used to build waits, and resolving has not changed since, so first_socket
    // matches that layout.
    if (resolving > 0 && shared->wake.valid()) {
      first_socket = 1;
      if (waits[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!read(shared->wake.get(), &count, sizeof count);
        std::vector<std::pair<std::size_t, std::optional<Address>>> resolved;
        {
          std::lock_guard lock(shared->mutex);
          // Only probes still Resolving are taken, so a slot reported in an earlier round is never
          // started twice.
          for (std::size_t i = 0; i < probes.size(); ++i) {
            if (probes[i].phase == Phase::Resolving && shared->done[i]) {
              resolved.emplace_back(i, shared->found[i]);
            }
          }
        }
        // Attempts start outside the lock, so resolver threads finishing meanwhile are not held
        // up.
        for (auto& [index, address] : resolved) {
          --resolving;
          start_attempt(probes[index], address);
        }
      }
    }
    for (std::size_t k = first_socket; k < waits.size(); ++k) {
      if (waits[k].revents == 0) continue;
      Probe& probe = probes[owners[k - first_socket]];
      int error = 0;
      socklen_t length = sizeof error;
      // SO_ERROR holds the connection's outcome once the socket is writable; when it cannot be
      // read, errno is taken as the outcome.
      if (getsockopt(probe.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      // Accepted or refused, the server answered; anything else is no answer.
      if (error == 0 || error == ECONNREFUSED) {
        probe.latency_ms = whole_ms(SteadyClock::now() - probe.attempt);
      }
      // Every socket reported ready, answered or not, is finished and closed.
      probe.phase = Phase::Finished;
      probe.socket.reset();
    }
  }

  std::vector<std::optional<std::uint64_t>> latencies;
  latencies.reserve(probes.size());
  for (const Probe& probe : probes)
    latencies.push_back(probe.latency_ms);
  return latencies;
}

}  // namespace hl
