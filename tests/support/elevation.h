#pragma once
// Real elevation for a test binary registered with ELEVATION (scripts/netns-vpn --elevation): the
// client runs as an ordinary user, and pkexec asks polkit on the run's own system bus, which grants
// the project's action to the test users without a prompt. Also a process run as such a user, its
// standard input and output on pipes, and the root processes a test looks for when it is gone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace hl::test {

struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

struct Elevation {
  std::filesystem::path exe;  // the staged executable pkexec may start as root
  TestUser alice;             // may elevate; a group of her own
  TestUser bob;               // may elevate; shares his primary group with carol
  TestUser carol;             // may not elevate

  // The run's elevation, or nothing with the reason it is missing.
  static std::optional<Elevation> from_environment(std::string* skip_reason);
};

// A process started as `user` (its groups from the group file) with a minimal environment and
// `env` added (replacing a setting of the same name); standard input and output are pipes to the
// test, standard error is the test's.
class UserProcess {
 public:
  UserProcess(const TestUser& user, const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {});
  // Kills and reaps the process when it still runs.
  ~UserProcess();
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool write_line(std::string_view line);
  // The next line of its output without the line feed; none at its end or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // write_line, then read_line.
  std::optional<std::string> ask(std::string_view line,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void kill(int signal_number);
  // Its exit code (128 + the signal when one ended it) once it ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  std::string buffer_;
};

// The processes of this run (its mount namespace) running `exe` as root (real or effective uid 0),
// by PID.
std::vector<pid_t> root_processes_running(const std::filesystem::path& exe);

// The processes of this run's network namespace whose name (as the system lists it) is `name`:
// other runs' engines and guards, and the fixture's server, live in namespaces of their own.
std::vector<pid_t> processes_named_here(const std::string& name);

// This run's engines for `user`: root's engine processes working in the user's run folder, or
// started on its files (one that made itself a daemon works elsewhere).
std::vector<pid_t> engines_of(const TestUser& user);

// Waits up to `timeout` until `done` holds, checking every 10 ms; whether it did.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The copy of the build's program `name` that the run staged where every user reaches it
// (scripts/netns-vpn --stage; the test's STAGE in CMake), or nothing when the run staged none. A
// checkout often lies in a folder only its owner may enter, so a test runs a program of the build
// as another user only through this copy.
std::optional<std::filesystem::path> staged_program(std::string_view name);

// A folder under a fresh temporary folder that `user` owns (mode 0700) and reaches.
std::filesystem::path make_user_folder(const std::filesystem::path& under, const TestUser& user,
                                       const std::string& name);

}  // namespace hl::test

// Skips the current test unless real elevation is set up; binds `name` to it.
#define HL_REQUIRE_ELEVATION(name)                                                \
  std::string name##_skip_reason;                                                 \
  auto name##_opt = ::hl::test::Elevation::from_environment(&name##_skip_reason); \
  if (!name##_opt) GTEST_SKIP() << name##_skip_reason;                            \
  const ::hl::test::Elevation& name = *name##_opt
