// One round of the fork probe (user_process_fork_nstest.cpp), in a process of its own: starts the
// fake service, whose pool of threads is still starting when its constructor returns, and at once
// runs PROGRAM as USER through UserProcess, as the tests that drive hlctl do. A child that waits
// for ever on a lock some thread held at the fork never becomes PROGRAM: the round says what the
// child still is, kills and reaps it.
//
// How often the service's start alone meets a child that allocates depends on the machine: how
// much the child's work allocates (its name-service modules) and in which sizes. So threads that
// allocate and free in sizes from a few bytes to two pages run through the fork as well: a child
// that allocates anything before its exec then meets a lock held at the fork within a few dozen
// rounds on any machine.
//
//   user_process_fork_round USER PROGRAM
//
// Exit status: 0 when PROGRAM ran and ended with 0, 1 when the child was still there at the limit,
// 2 for anything else (said on standard error).

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/elevation.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace {

// Far beyond what starting a trivial program takes on a loaded machine.
constexpr std::chrono::seconds kLimit{30};

std::string what_it_is(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
  std::string uid;
  const std::string status = hl::test::read_file(proc + "/status");
  if (const auto at = status.find("\nUid:"); at != std::string::npos) {
    uid = status.substr(at + 5, status.find('\n', at + 1) - at - 5);
  }
  return "running " + (exe.empty() ? "?" : exe) + ", uids" + uid + ", waiting in " +
         hl::test::read_file(proc + "/wchan");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s USER PROGRAM\n", argv[0]);
    return 2;
  }
  const passwd* entry = ::getpwnam(argv[1]);
  if (entry == nullptr) {
    std::fprintf(stderr, "no user %s\n", argv[1]);
    return 2;
  }
  const hl::test::TestUser user{argv[1], entry->pw_uid, entry->pw_gid};

  hl::test::FakeService service(hl::test::demo_options());
  if (!service.running()) {
    std::fprintf(stderr, "the fake service did not start\n");
    return 2;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> allocating;
  for (std::size_t i = 0; i < 4; ++i) {
    allocating.emplace_back([&, i] {
      std::vector<std::unique_ptr<char[]>> held(64);
      started.fetch_add(1);
      for (std::size_t k = 0; !stop.load(std::memory_order_relaxed); ++k)
        held[k % held.size()].reset(new char[16 + (k * 7919 + i * 131) % 8192]);
    });
  }
  while (started.load() < static_cast<int>(allocating.size()))
    std::this_thread::yield();
  hl::test::UserProcess child(user, {argv[2]});
  stop = true;
  for (std::thread& thread : allocating)
    thread.join();
  if (child.pid() <= 0) {
    std::fprintf(stderr, "no child\n");
    return 2;
  }
  if (const auto code = child.wait(kLimit)) {
    if (*code == 0) return 0;
    std::fprintf(stderr, "%s as %s ended with %d\n", argv[2], argv[1], *code);
    return 2;
  }
  const std::string seen = what_it_is(child.pid());
  child.kill(SIGKILL);
  const bool reaped = child.wait(kLimit).has_value();
  std::fprintf(stderr, "the child %d did not become %s within %llds: %s; %s\n",
               static_cast<int>(child.pid()), argv[2], static_cast<long long>(kLimit.count()),
               seen.c_str(), reaped ? "killed and reaped" : "NOT reaped after SIGKILL");
  return 1;
}
