#include "privileged/linux/engine_host_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "privileged/linux/user_groups.h"

namespace hl {
namespace {

// The label "remote-random-hostname" puts in front of a name, as the engine draws it: six random
// bytes in hex. Empty when the system gives no random bytes.
std::string random_host_label() {
  unsigned char bytes[6];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string label;
  for (const unsigned char byte : bytes) {
    label += kHex[byte >> 4];
    label += kHex[byte & 0xf];
  }
  return label;
}

// In the child of one lookup, as the user: writes each address of `name` to `out`, one a line.
[[noreturn]] void look_up_in_child(const std::string& name, RemoteFamily family, int out) {
  addrinfo hints{};
  hints.ai_family = family == RemoteFamily::IPv4   ? AF_INET
                    : family == RemoteFamily::IPv6 ? AF_INET6
                                                   : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  hints.ai_flags = AI_ADDRCONFIG;  // only families this machine can reach
  addrinfo* list = nullptr;
  std::string text;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      char address[INET6_ADDRSTRLEN] = {};
      const void* bytes =
          entry->ai_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
          : entry->ai_family == AF_INET6
              ? static_cast<const void*>(
                    &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr)
              : nullptr;
      if (bytes == nullptr ||
          ::inet_ntop(entry->ai_family, bytes, address, sizeof address) == nullptr) {
        continue;
      }
      text += address;
      text += '\n';
    }
    ::freeaddrinfo(list);
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(out, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::_exit(0);
}

// The addresses a lookup's child wrote, each read back as an address: nothing else passes.
std::vector<std::string> addresses_in(std::string_view text) {
  std::vector<std::string> addresses;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut off at the limit
    const std::string line(text.substr(0, end));
    text.remove_prefix(end + 1);
    const int family = line.find(':') == std::string::npos ? AF_INET : AF_INET6;
    unsigned char bytes[sizeof(in6_addr)];
    char again[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(family, line.c_str(), bytes) == 1 &&
        ::inet_ntop(family, bytes, again, sizeof again) != nullptr) {
      addresses.emplace_back(again);
    }
  }
  return addresses;
}

}  // namespace

std::vector<std::vector<std::string>> look_up_remotes(const HelperUser& user,
                                                      const std::vector<RemoteLookup>& lookups,
                                                      std::chrono::milliseconds limit) {
  std::vector<std::vector<std::string>> found(lookups.size());
  struct Lookup {
    std::size_t index = 0;
    pid_t pid = -1;
    UniqueFd out;
    std::string text;
  };
  std::vector<Lookup> running;
  const auto groups = user_groups(user);
  const pid_t helper = ::getpid();
  std::string label;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    std::string name = lookups[i].name;
    if (lookups[i].random_label) {
      if (label.empty()) label = random_host_label();
      if (label.empty()) continue;
      name = label + "." + name;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) continue;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) continue;
    if (child == 0) {
      // Keeps nothing of the helper's but the channel back, becomes the user, and ends with the
      // helper (set last: a change of identity clears it).
      if (::dup2(write_end.get(), 3) < 0 || ::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        ::_exit(1);
      }
      if (user.uid != 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                            ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                            ::setresuid(user.uid, user.uid, user.uid) != 0)) {
        ::_exit(1);
      }
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper) ::_exit(1);
      look_up_in_child(name, lookups[i].family, 3);
    }
    running.push_back({i, child, std::move(read_end), {}});
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pollfd> waits;
    std::vector<Lookup*> owners;
    for (Lookup& lookup : running) {
      if (!lookup.out.valid()) continue;
      waits.push_back({lookup.out.get(), POLLIN, 0});
      owners.push_back(&lookup);
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (waits.empty() || left.count() <= 0) break;
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t k = 0; ready > 0 && k < waits.size(); ++k) {
      if (waits[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(waits[k].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        found[owners[k]->index] = addresses_in(owners[k]->text);
        owners[k]->out.reset();
        continue;
      }
      // A child's answer is a few addresses: anything far longer is cut where it goes too far.
      if (owners[k]->text.size() < 64 * 1024) {
        owners[k]->text.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  // Past the limit: what has not answered is given up.
  for (const Lookup& lookup : running) {
    if (lookup.out.valid()) ::kill(lookup.pid, SIGKILL);
    int status = 0;
    wait_child(lookup.pid, status);
  }
  return found;
}

}  // namespace hl
