#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/unique_fd.h"
#include "platform/executable_path.h"
#include "platform/file_contents.h"
#include "platform/linux/root_owned.h"
#include "privileged/helper_launch.h"
#include "privileged/ipc/helper_transport.h"

extern char** environ;

namespace hl {
namespace {

// How long to wait between looks at a helper whose output closed, when its end is no event here.
constexpr std::chrono::milliseconds kEndSettle{10};
// How often the wait looks whether the elevation prompt is past.
constexpr std::chrono::milliseconds kPromptLook{100};

// A child of this process: the elevation program, which replaces itself with the helper, or the
// helper itself. Until it is reaped its PID cannot be reused, so signalling it by PID is safe.
class ChildHelperProcess final : public HelperProcess {
 public:
  // `elevator_tail` is the helper's command line as it stands after the elevator's own words, each
  // word preceded by a NUL and the last followed by one; empty when no elevator is used. `told` is
  // the reading end of the helper's standard output.
  ChildHelperProcess(pid_t pid, std::string elevator_tail, UniqueFd told)
      : pid_(pid), elevator_tail_(std::move(elevator_tail)), told_(std::move(told)) {}

  pid_t pid() const { return pid_; }

  // The endpoint name the helper tells on its standard output, waited for until `timeout` after
  // the elevation prompt is past (`deadline` is set then); a helper that ends first ends the wait
  // with what `ended` says of it. The name and the child's end wake the wait at once; only the
  // prompt's end is no event here (it shows in the process's command line), so while the prompt is
  // open the wait also wakes every kPromptLook to start the clock.
  Result<std::string> told_name(std::chrono::milliseconds timeout,
                                std::optional<std::chrono::steady_clock::time_point>& deadline,
                                const std::function<std::optional<AppError>()>& ended) {
    // Readable once the child has ended: its end is an event like its words.
    UniqueFd child_end(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0U)));
    std::string line;
    for (;;) {
      if (const auto end = line.find('\n'); end != std::string::npos) {
        line.resize(end);
        if (!ipc::is_helper_pipe_name(line)) return AppError::io("the helper told no endpoint");
        told_.reset();  // a helper tells once
        // A name told is a prompt passed.
        if (!deadline) deadline = std::chrono::steady_clock::now() + timeout;
        return line;
      }
      if (line.size() > ipc::kHelperPipePrefix.size() + 32) {
        return AppError::io("the helper told no endpoint");
      }
      if (!deadline && past_prompt()) deadline = std::chrono::steady_clock::now() + timeout;
      auto left = kPromptLook;
      if (deadline) {
        left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                            std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          return AppError::io("could not reach the helper (error " + std::to_string(ETIMEDOUT) +
                              ")");
        }
      }
      // A closed descriptor is left out by poll; with neither left, this is a short pause.
      pollfd watched[2] = {{told_.get(), POLLIN, 0}, {child_end.get(), POLLIN, 0}};
      const bool watching = told_.valid() || child_end.valid();
      const int ready = ::poll(watched, 2,
                               static_cast<int>(std::min<long long>(
                                   left.count(), watching ? INT32_MAX : kEndSettle.count())));
      if (ready < 0 && errno != EINTR) {
        return AppError::io("could not reach the helper (error " + std::to_string(errno) + ")");
      }
      if (watched[0].revents != 0) {
        char chunk[64];
        const ssize_t n = ::read(told_.get(), chunk, sizeof chunk);
        if (n > 0) {
          line.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        told_.reset();  // closed without a name: the helper has gone, or is going
      }
      if (!told_.valid() || watched[1].revents != 0) {
        if (auto gone = ended()) return std::move(*gone);
      }
    }
  }

  ~ChildHelperProcess() override {
    std::lock_guard lock(mutex_);
    if (reap(false)) return;
    // Still running (a root helper this client may not signal ends once its channel is closed):
    // reap it in the background so it does not stay a zombie.
    std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
  }

  std::optional<int> exit_code() override {
    std::lock_guard lock(mutex_);
    reap(false);
    return code_;
  }

  bool past_prompt() override {
    std::lock_guard lock(mutex_);
    if (code_ || elevator_tail_.empty()) return true;
    // While the prompt is open the elevation program shows its own name (and options) before the
    // helper's command line; once approved it replaces itself, and what the process shows no longer
    // has anything before the helper's command line. (Its executable cannot be read: it runs as
    // root.)
    auto now = read_file_contents("/proc/" + std::to_string(pid_) + "/cmdline");
    if (!now) return true;           // not readable here: nothing to wait for
    if (now->empty()) return false;  // ending: exit_code tells
    return !(now->size() > elevator_tail_.size() && now->ends_with(elevator_tail_));
  }

  void terminate() override {
    std::lock_guard lock(mutex_);
    if (reap(false)) return;
    if (::kill(pid_, SIGKILL) == 0) reap(true);
  }

 private:
  // True once the child has ended and been reaped (its code recorded).
  bool reap(bool block) {
    if (code_) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) return false;
      code_ = -1;  // reaped elsewhere: ended, with an unknown code
    } else if (WIFEXITED(status)) {
      code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      code_ = 128 + WTERMSIG(status);
    } else {
      return false;
    }
    return true;
  }

  std::mutex mutex_;
  pid_t pid_;
  std::string elevator_tail_;
  std::optional<int> code_;
  UniqueFd told_;
};

}  // namespace

Result<ipc::PipeConnection> connect_helper_channel(
    const std::string& endpoint, std::chrono::milliseconds timeout, HelperProcess* process,
    const std::function<std::optional<AppError>()>& ended) {
  auto* child = dynamic_cast<ChildHelperProcess*>(process);
  if (endpoint != ipc::kHelperNamesItsEndpoint || child == nullptr) {
    return AppError::io("could not reach the helper (error " + std::to_string(EINVAL) + ")");
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  HL_TRY(const std::string name, child->told_name(timeout, deadline, ended));
  // Told once it listens: the first attempt connects.
  HL_TRY(ipc::PipeConnection connection,
         ipc::wait_for_helper_pipe(name,
                                   std::chrono::ceil<std::chrono::milliseconds>(
                                       *deadline - std::chrono::steady_clock::now()),
                                   ended));
  if (!ipc::helper_is_root_process(connection, child->pid())) {
    return AppError::io("the helper's endpoint is not the helper this app started");
  }
  return connection;
}

Result<std::filesystem::path> chosen_helper_executable(std::string_view chosen,
                                                       bool require_root_owned) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(chosen), ec);
  if (ec) return AppError::io("cannot locate the application binary: " + ec.message());
  if (!require_root_owned) return path;
  // The file runs as root: only one that nobody but root can change is accepted.
  auto trusted = root_controlled_file(path);
  if (!trusted) {
    return AppError::io("cannot locate the application binary: " + path.string() +
                        " is not a program only root can change");
  }
  return std::move(*trusted);
}

Result<std::filesystem::path> helper_executable() {
#ifdef HARROWLYNE_TEST_BUILD
  constexpr bool kRequireRootOwned = false;
#else
  constexpr bool kRequireRootOwned = true;
#endif
  if (const char* chosen = std::getenv("HARROWLYNE_HELPER_EXE"); chosen != nullptr) {
    return chosen_helper_executable(chosen, kRequireRootOwned);
  }
  auto own = current_executable_path();
  if (!own.ok()) return AppError::io("cannot locate the application binary: " + own.error().text());
  // The same checks as a chosen program's: after an upgrade this is the new file.
  return chosen_helper_executable(own->string(), kRequireRootOwned);
}

Result<std::unique_ptr<HelperProcess>> launch_elevated(const HelperLaunchConfig& config,
                                                       bool elevated,
                                                       const std::filesystem::path& executable,
                                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (!elevated) argv = config.elevator;
  argv.push_back(executable.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& arg : argv)
    raw.push_back(arg.data());
  raw.push_back(nullptr);

  auto failed = [](int error) {
    return AppError::command("Could not start the elevated helper (error " + std::to_string(error) +
                             ").");
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return failed(e);
  if (int e = ::posix_spawnattr_init(&attributes); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return failed(e);
  }
  // The helper's standard output is a pipe only this client reads: the helper tells its endpoint
  // there (the elevation program keeps the three standard streams).
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) {
    const int e = errno;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return failed(e);
  }
  UniqueFd told_read(told[0]);
  UniqueFd told_write(told[1]);
  ::posix_spawn_file_actions_adddup2(&actions, told_write.get(), STDOUT_FILENO);
  // Nothing of the client's beyond the three standard streams reaches a process that runs as root.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t no_signals;
  sigset_t defaults;
  sigemptyset(&no_signals);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP})
    sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attributes, &no_signals);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Started directly, the helper serves the user it runs as; a PKEXEC_UID this client inherited
  // would name someone else.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!elevated || std::string_view(*entry).rfind("PKEXEC_UID=", 0) != 0)
      environment.push_back(*entry);
  }
  environment.push_back(nullptr);

  std::string tail;
  if (!elevated) {
    tail += '\0';
    tail += executable.string();
    for (const std::string& arg : args) {
      tail += '\0';
      tail += arg;
    }
    tail += '\0';
  }

  pid_t pid = 0;
  const int error =
      ::posix_spawnp(&pid, raw[0], &actions, &attributes, raw.data(), environment.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  told_write.reset();  // the helper's alone: its end shows when the helper has gone
  if (error != 0) return failed(error);
  return std::unique_ptr<HelperProcess>(
      std::make_unique<ChildHelperProcess>(pid, std::move(tail), std::move(told_read)));
}

}  // namespace hl
