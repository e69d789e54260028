// The helper's lookup of a profile's server names, through the system's real resolver, in a mount
// namespace whose /etc names one host and points at a resolver that never answers. Needs root (a
// private /etc, port 53); the run's network namespace is its own.

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "privileged/engine_host.h"
#include "support/forked.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"  // write_file

namespace hl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name asked in a DNS query, dotted; empty for anything else.
std::string query_name(const unsigned char* packet, std::size_t size) {
  std::string name;
  for (std::size_t at = 12; at < size && packet[at] != 0;) {
    const std::size_t length = packet[at];
    if (length > 63 || at + 1 + length > size) return {};
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at + 1), length);
    at += 1 + length;
  }
  return name;
}

// /etc as the lookups see it: the machine's, with these files over it (an overlay on the run's
// own /run, so that a link in the machine's /etc changes nothing).
std::string private_etc(const fs::path& under) {
  fs::create_directories(under / "upper");
  fs::create_directories(under / "work");
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
    return std::string("no mount namespace: ") + std::strerror(errno);
  }
  const std::string options = "lowerdir=/etc,upperdir=" + (under / "upper").string() +
                              ",workdir=" + (under / "work").string();
  if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
    return std::string("no overlay on /etc: ") + std::strerror(errno);
  }
  std::error_code ignored;
  for (const char* file : {"/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf"})
    fs::remove(file, ignored);
  test::write_file("/etc/nsswitch.conf", "hosts: files dns\n");
  test::write_file("/etc/hosts",
                   "192.0.2.44 known.example.test\n2001:db8::44 known.example.test\n");
  test::write_file("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
  for (const char* file : {"/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf"})
    fs::permissions(file, fs::perms(0644));
  return "";
}

TEST(RemoteLookup, FindsWhatTheResolverKnowsAndGivesUpOnASilentOneAtTheLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private /etc and port 53";
  // On the run's own /run (a tmpfs, which an overlay can write to).
  const fs::path etc_layers = "/run/remote-lookup-" + std::to_string(::getpid());
  const std::string report = test::in_forked_child([&]() -> std::string {
    if (std::string failed = private_etc(etc_layers); !failed.empty()) return failed;
    // A resolver that takes every query and answers none.
    const UniqueFd silent(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(silent.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return std::string("no resolver on port 53: ") + std::strerror(errno);
    }
    // As an ordinary user's start would: the lookups run as that user. The system's resolver
    // would wait for the silent one far longer than the hang guard.
    auto pending = std::async(std::launch::async, [] {
      return look_up_remotes(HelperUser{65534, 65534},
                             {{"known.example.test", RemoteFamily::Any, false},
                              {"silent.example.test", RemoteFamily::Any, true}},
                             1s);
    });
    if (pending.wait_for(test::kHangGuard) != std::future_status::ready) {
      return std::string("the lookups outlasted their limit");
    }
    const auto found = pending.get();
    std::ostringstream out;
    for (auto addresses : found) {
      std::sort(addresses.begin(), addresses.end());
      for (const std::string& one : addresses)
        out << one << " ";
      out << "\n";
    }
    unsigned char packet[512];
    for (ssize_t n; (n = ::recv(silent.get(), packet, sizeof packet, 0)) > 0;)
      out << "asked " << query_name(packet, static_cast<std::size_t>(n)) << "\n";
    // Every lookup's process has been reaped.
    out << (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? "none left" : "left over");
    return out.str();
  });
  fs::remove_all(etc_layers);

  std::istringstream lines(report);
  std::string known, silent, line;
  std::getline(lines, known);
  std::getline(lines, silent);
  EXPECT_EQ(known, "192.0.2.44 2001:db8::44 ") << report;
  EXPECT_EQ(silent, "") << report;
  // The silent name was asked for, under a random label of twelve hex digits, as the engine's
  // "remote-random-hostname" asks.
  bool asked = false;
  std::string last;
  while (std::getline(lines, line)) {
    last = line;
    if (!line.starts_with("asked ")) continue;
    const std::string name = line.substr(6);
    const auto dot = name.find('.');
    asked = asked || (dot == 12 && name.substr(dot) == ".silent.example.test" &&
                      std::all_of(name.begin(), name.begin() + 12, [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      }));
  }
  EXPECT_TRUE(asked) << report;
  EXPECT_EQ(last, "none left") << report;
}

}  // namespace
}  // namespace hl
