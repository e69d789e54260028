/*
 * Helpers for tests that need real privilege elevation. from_environment turns environment
 * variables and three looked-up accounts into an Elevation, or into a reason to skip. UserProcess
 * forks a child that takes on a user's groups, gid and uid, then runs a program with a minimal
 * environment, and the test talks to it line by line over pipes. buffer_ carries output left over
 * between read_line calls, and wait stores the exit code once the child is reaped. The /proc scans
 * find processes by name, executable or working folder, limited to this run's namespaces, and
 * eventually is the polling loop that wait and the tests share.
 */
#include "support/elevation.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "privileged/linux/user_groups.h"
#include "support/environment.h"
#include "support/exec_image.h"
#include "support/temp_dir.h"

namespace hl::test {
namespace {

// An unknown name gives nothing; only the uid and the primary gid are kept from the passwd entry.
std::optional<TestUser> look_up(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  return TestUser{name, entry->pw_uid, entry->pw_gid};
}

// The environment a user's process starts with, so nothing of the test's root session leaks in;
// the sanitizers' settings are kept. An extra setting replaces the one of the same name.
std::vector<std::string> user_environment(const std::vector<std::string>& extra) {
  // A fixed PATH and LANG=C form the base environment, and only the sanitizer settings that are
  // set in the test's own environment are added to it.
  std::vector<std::string> out = {"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C"};
  for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(kept)) out.push_back(std::string(kept) + "=" + value);
  }
  return with_settings(std::move(out), extra);
}

}  // namespace

// Reasons are checked in a fixed order: an explicit skip reason, then a missing executable, then
// missing users. skip_reason may be null when the caller does not want the reason.
std::optional<Elevation> Elevation::from_environment(std::string* skip_reason) {
  const auto skip = [&](std::string reason) {
    if (skip_reason) *skip_reason = std::move(reason);
    return std::nullopt;
  };
  if (!env("HL_ELEVATION_SKIP_REASON").empty()) {
    return skip("real elevation cannot run here: " + env("HL_ELEVATION_SKIP_REASON"));
  }
  if (env("HL_ELEVATION_EXE").empty()) {
    return skip("real elevation is not set up (run through scripts/netns-vpn --elevation)");
  }
  Elevation e;
  e.exe = env("HL_ELEVATION_EXE");
  auto alice = look_up("hlt-alice");
  auto bob = look_up("hlt-bob");
  auto carol = look_up("hlt-carol");
  // All three accounts must exist, otherwise the whole elevation is skipped.
  if (!alice || !bob || !carol) return skip("the test users are missing");
  e.alice = *alice;
  e.bob = *bob;
  e.carol = *carol;
  return e;
}

UserProcess::UserProcess(const TestUser& user, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env_extra) {
  int to_child[2];
  int from_child[2];
  // The pipes are close-on-exec, so the original ends close when the child execs. The dup2 copies
  // on 0 and 1 lack that flag and stay open. An early return leaves pid_ at -1, so wait returns
  // nothing and kill does nothing.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  // Everything the child needs is made here (exec_image.h): its groups too, which the system
  // looks up through name-service modules that allocate.
  const ExecImage image(argv, user_environment(env_extra));
  const std::vector<gid_t> groups = user_groups(HelperUser{user.uid, user.gid});
  pid_ = ::fork();
  if (pid_ == 0) {
    // Groups and gid must be set before the uid, because once the uid is dropped the process can
    // no longer change them. Exit code 121 marks a failed setup and 122 a failed exec, so wait can
    // tell them apart.
    if (::dup2(to_child[0], 0) < 0 || ::dup2(from_child[1], 1) < 0 ||
        ::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0 || ::chdir("/") != 0) {
      ::_exit(121);
    }
    ::execve(image.path(), image.argv(), image.envp());
    ::_exit(122);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent closes the child's ends, so a read sees end of input once the child exits.
  in_.reset(to_child[1]);
  out_.reset(from_child[0]);
}

// Closing stdin first lets the child see end of input. A child that has not been reaped is then
// killed and reaped within 10 s.
UserProcess::~UserProcess() {
  in_.reset();
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

// Writes the line plus a line feed, looping over partial writes and retrying on EINTR. An error or
// a zero-byte write gives false.
bool UserProcess::write_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(in_.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Bytes after the first line feed stay in buffer_ for the next call. For example, reading "a\nb"
// returns "a" and keeps "b". Each poll waits only for the time left before one deadline, and a
// trailing partial line is never returned at end of input.
std::optional<std::string> UserProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{out_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> UserProcess::ask(std::string_view line,
                                            std::chrono::milliseconds timeout) {
  if (!write_line(line)) return std::nullopt;
  return read_line(timeout);
}

// After reaping, the pid may belong to another process, so no signal is sent.
void UserProcess::kill(int signal_number) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal_number);
}

// Polls waitpid with WNOHANG every 10 ms. For example, a child ended by SIGKILL (9) reports 137.
// Later calls return the stored code.
std::optional<int> UserProcess::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return code_;
  if (pid_ <= 0) return std::nullopt;
  const bool ended = eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  if (!ended) return std::nullopt;
  reaped_ = true;
  return code_;
}

// Keeps processes whose net namespace link matches this process's own. Processes that vanish or
// cannot be read set `gone` and are skipped.
std::vector<pid_t> processes_named_here(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path own_namespace = fs::read_symlink("/proc/self/ns/net", ec);
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Skips non-numeric /proc entries such as "self".
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string text;
    if (!std::getline(comm, text) || text != name) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "ns/net", gone) == own_namespace && !gone) {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

std::vector<pid_t> root_processes_running(const std::filesystem::path& exe) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  std::error_code ec;
  // Other runs on the machine share the process table, the test users and the paths under their
  // own private /run: only the processes of this run's mount namespace are this run's.
  const fs::path own_mounts = fs::read_symlink("/proc/self/ns/mnt", ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    if (fs::read_symlink(entry.path() / "exe", link_error) != exe) continue;
    if (fs::read_symlink(entry.path() / "ns" / "mnt", link_error) != own_mounts) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream ids(line.substr(4));
      // The defaults are 1, so a Uid line that fails to parse does not count as root. The first
      // two fields are the real and effective uids.
      uid_t real = 1;
      uid_t effective = 1;
      ids >> real >> effective;
      if (real == 0 || effective == 0) found.push_back(std::stoi(name));
      break;
    }
  }
  return found;
}

// A process counts if its working folder is the user's folder, or if its command line holds that
// folder with a trailing slash. The slash keeps the folder for uid 1000 from matching one under
// 10001.
std::vector<pid_t> engines_of(const TestUser& user) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  const fs::path folder = fs::path("/run/harrowlyne") / std::to_string(user.uid);
  for (const pid_t pid : root_processes_running("/usr/sbin/openvpn")) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    if (fs::read_symlink(proc + "/cwd", ec) == folder ||
        read_file(proc + "/cmdline").find(folder.string() + "/") != std::string::npos) {
      found.push_back(pid);
    }
  }
  return found;
}

// The check runs before the deadline test, so a zero timeout still checks once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::filesystem::path> staged_program(std::string_view name) {
  const std::string folder = env("HL_STAGE_DIR");
  if (folder.empty()) return std::nullopt;
  std::filesystem::path staged = std::filesystem::path(folder) / name;
  std::error_code ec;
  // A path that is missing or is not a regular file counts as not staged.
  if (!std::filesystem::is_regular_file(staged, ec)) return std::nullopt;
  return staged;
}

std::filesystem::path make_user_folder(const std::filesystem::path& under, const TestUser& user,
                                       const std::string& name) {
  namespace fs = std::filesystem;
  // The parent becomes 0755 so the user can pass through it. A failed chown returns an empty path,
  // and the folder becomes 0700 only after it has a new owner.
  fs::permissions(under, fs::perms(0755));
  const fs::path folder = under / name;
  fs::create_directories(folder);
  if (::chown(folder.c_str(), user.uid, user.gid) != 0) return {};
  fs::permissions(folder, fs::perms(0700));
  return folder;
}

}  // namespace hl::test
