#include "privileged/linux/engine_host_linux.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/engine_lookup.h"
#include "privileged/linux/engine_processes.h"
#include "privileged/linux/run_root.h"

namespace hl {
namespace {

// Everything the child needs, built before fork so that the child only makes system calls.
struct ExecPlan {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  UniqueFd folder;
  UniqueFd null_device;
  UniqueFd credentials;  // the read end of a pipe holding them, its write end closed
};

Result<ExecPlan> make_plan(const std::filesystem::path& engine,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& working_folder,
                           const std::optional<std::string>& credentials) {
  ExecPlan plan;
  plan.path = engine.string();
  plan.arg_storage.push_back(plan.path);
  plan.arg_storage.insert(plan.arg_storage.end(), args.begin(), args.end());
  for (auto& a : plan.arg_storage)
    plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  plan.env_storage = {"PATH=" + helper_child_path(), "LC_ALL=C"};
  for (auto& e : plan.env_storage)
    plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.folder.reset(::open(working_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!plan.folder.valid()) {
    return AppError::io("could not open " + working_folder.string() + ": " + describe_errno(errno));
  }
  plan.null_device.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!plan.null_device.valid())
    return AppError::io("could not open /dev/null: " + describe_errno(errno));
  if (credentials) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return AppError::io("could not hand over the credentials: " + describe_errno(errno));
    }
    plan.credentials.reset(fds[0]);
    UniqueFd write_end(fds[1]);
    // They fit the pipe whole (kMaxCredentialsBytes is its size), so this never waits for a reader.
    std::string_view rest = *credentials;
    ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(rest.size()));
    while (!rest.empty()) {
      const ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return AppError::io("could not hand over the credentials: " + describe_errno(errno));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::fcntl(plan.credentials.get(), F_SETFL, 0);  // the engine reads them blocking
  }
  return plan;
}

// In the child after fork: only async-signal-safe calls. Never returns. `parent`, when given, is
// the helper: the child is killed when the helper ends, and gives up if that has happened already.
[[noreturn]] void exec_child(const ExecPlan& plan, int out, int err, int report, pid_t parent = 0) {
  if (parent != 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec (the helper ignores some); the engine expects the
  // defaults.
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  // Its files stop growing at the bound: a write past it fails instead of ending the engine.
  const rlimit file_size{kMaxEngineFileBytes, kMaxEngineFileBytes};
  ::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  const int null_fd = plan.null_device.get();
  const int credentials = plan.credentials.get();
  // The report moves out of the way of the credentials' descriptor first.
  if (credentials >= 0) report = ::fcntl(report, F_DUPFD_CLOEXEC, kCredentialsFd + 1);
  if (report < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out < 0 ? null_fd : out, 1) < 0 ||
      ::dup2(err < 0 ? null_fd : err, 2) < 0 || ::fchdir(plan.folder.get()) != 0 ||
      (credentials >= 0 &&
       (::dup2(credentials, kCredentialsFd) < 0 || ::fcntl(kCredentialsFd, F_SETFD, 0) != 0))) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Nothing of the helper's leaks into the engine: every other descriptor closes on exec.
  const unsigned first = credentials >= 0 ? kCredentialsFd + 1 : 3U;
  if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = static_cast<int>(first); fd < 65536; ++fd)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

AppError start_failed(const std::string& path, int error) {
  return AppError::command("could not start " + path + ": " + describe_errno(error));
}

// Reads the exec report: none when exec succeeded (the pipe closed empty), else the errno.
std::optional<int> read_exec_report(int fd) {
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &error, sizeof error);
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(sizeof error)) return error;
    return std::nullopt;
  }
}

}  // namespace

std::string engine_credentials_argument(const std::filesystem::path& /*run_folder*/) {
  return "/proc/self/fd/" + std::to_string(kCredentialsFd);
}

Result<std::uint32_t> start_engine_detached(
    const std::filesystem::path& engine, const std::vector<std::string>& args,
    const std::filesystem::path& working_folder, const std::optional<std::string>& credentials,
    const std::function<void(std::uint32_t)>& before_release) {
  HL_TRY(const ExecPlan plan, make_plan(engine, args, working_folder, credentials));
  int report[2];
  int pid_pipe[2];
  int release[2];
  if (!make_pipe(report)) return start_failed(plan.path, errno);
  UniqueFd report_read(report[0]), report_write(report[1]);
  if (!make_pipe(pid_pipe)) return start_failed(plan.path, errno);
  UniqueFd pid_read(pid_pipe[0]), pid_write(pid_pipe[1]);
  if (!make_pipe(release)) return start_failed(plan.path, errno);
  UniqueFd release_read(release[0]), release_write(release[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return start_failed(plan.path, errno);
  if (middle == 0) {
    // The middle process: a new session, the engine as its child, then it ends so that the engine
    // is nobody's child but the system's. It waits for the helper's release first, so the engine's
    // PID stays valid until the helper holds a pidfd for it.
    ::setsid();
    // Keep only this side's ends: a read end whose write end stays open here would never see EOF.
    ::close(release_write.get());
    ::close(pid_read.get());
    ::close(report_read.get());
    const pid_t engine_pid = ::fork();
    if (engine_pid == 0) exec_child(plan, -1, -1, report_write.get());
    ::close(report_write.get());
    const std::int64_t value = engine_pid;
    (void)!::write(pid_write.get(), &value, sizeof value);
    // The helper's byte says the engine is recorded and followed. A helper that ended before it
    // (killed) would leave an engine that no stop could find: it goes with the helper.
    char byte;
    ssize_t released;
    while ((released = ::read(release_read.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    if (released != 1 && engine_pid > 0) {
      ::kill(engine_pid, SIGKILL);
      while (::waitpid(engine_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::_exit(1);
    }
    ::_exit(engine_pid > 0 ? 0 : 1);
  }
  report_write.reset();
  pid_write.reset();
  release_read.reset();
  // Tells the middle process whether the engine stays, then reaps it: on every path, so that no
  // engine this start gave up on outlives it.
  const auto settle = [&](bool keep) {
    if (keep) {
      const char byte = 1;
      (void)!::write(release_write.get(), &byte, 1);
    }
    release_write.reset();
    int status = 0;
    wait_child(middle, status);
  };
  std::int64_t engine_pid = -1;
  ssize_t got;
  do {
    got = ::read(pid_read.get(), &engine_pid, sizeof engine_pid);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof engine_pid) || engine_pid <= 0) {
    settle(false);
    return start_failed(plan.path, EAGAIN);
  }
  // The middle process has not reaped the engine yet, so the PID is still the engine's.
  const UniqueFd pidfd(open_pidfd(static_cast<pid_t>(engine_pid)));
  if (const auto error = read_exec_report(report_read.get())) {
    settle(false);
    return start_failed(plan.path, *error);
  }
  const auto pid = static_cast<std::uint32_t>(engine_pid);
  // What later stops go by: this PID, and the start time that no later owner of the PID shares.
  // Read while the pidfd pins the engine, so the time is the engine's.
  const auto started = process_start_time(static_cast<pid_t>(engine_pid));
  if (!pidfd.valid() || !started || signal_pidfd(pidfd.get(), 0) != 0) {
    settle(false);
    return start_failed(plan.path, ESRCH);
  }
  // An engine nobody recorded could be stopped by nobody and would escape the one-engine limit:
  // it does not outlive a failed record.
  if (auto recorded = write_new_file(plan.folder.get(), kRunRecord,
                                     format_engine_record({pid, *started}), 0, 0);
      !recorded.ok()) {
    settle(false);
    return recorded.error();
  }
  // The PID file names the engine from here on, before the engine writes it itself: a client
  // that ends now, and the next one's disconnect, find the engine to stop.
  if (UniqueFd file(::openat(plan.folder.get(), std::string(kRunPid).c_str(),
                             O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
      file.valid()) {
    const std::string text = std::to_string(pid) + "\n";
    (void)!::write(file.get(), text.data(), text.size());
  }
  if (before_release) before_release(pid);
  settle(true);
  return pid;
}

Result<WaitedEngineRun> run_engine_waited(const std::filesystem::path& engine,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& working_folder,
                                          const std::optional<std::string>& credentials,
                                          std::chrono::milliseconds limit, ipc::PipeHandle client,
                                          const std::function<void(std::uint32_t)>& on_started) {
  HL_TRY(const ExecPlan plan, make_plan(engine, args, working_folder, credentials));
  int report[2];
  int out[2];
  int err[2];
  if (!make_pipe(report)) return start_failed(plan.path, errno);
  UniqueFd report_read(report[0]), report_write(report[1]);
  if (!make_pipe(out)) return start_failed(plan.path, errno);
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (!make_pipe(err)) return start_failed(plan.path, errno);
  UniqueFd err_read(err[0]), err_write(err[1]);

  const pid_t helper = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return start_failed(plan.path, errno);
  if (child == 0) exec_child(plan, out_write.get(), err_write.get(), report_write.get(), helper);
  report_write.reset();
  out_write.reset();
  err_write.reset();
  if (const auto error = read_exec_report(report_read.get())) {
    int status = 0;
    wait_child(child, status);
    return start_failed(plan.path, *error);
  }
  if (on_started) on_started(static_cast<std::uint32_t>(child));

  WaitedEngineRun run;
  std::string out_bytes;
  std::string err_bytes;
  // The run ends when the engine ends, not when its streams close (it may hand them to its log).
  // The client's channel is watched for its end only: a request it sends meanwhile waits.
  const UniqueFd ended(open_pidfd(child));
  pollfd watched[4] = {{out_read.get(), POLLIN, 0},
                       {err_read.get(), POLLIN, 0},
                       {ended.get(), POLLIN, 0},
                       {client, POLLRDHUP, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  char chunk[16384];
  const auto drain = [&](bool block) {
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || (block && watched[i].revents == 0)) continue;
      for (;;) {
        pollfd one{watched[i].fd, POLLIN, 0};
        if (!block && ::poll(&one, 1, 0) <= 0) break;
        const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          watched[i].fd = -1;
          break;
        }
        keep_captured(*sinks[i], std::string_view(chunk, static_cast<std::size_t>(n)));
        if (block) break;
      }
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = left.count() <= 0
                          ? 0
                          : ::poll(watched, client < 0 ? 3 : 4,
                                   static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (watched[2].revents & POLLIN) != 0) {
      drain(false);  // what it wrote before it ended
      break;
    }
    if (ready <= 0 || (watched[3].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Too long, or nobody is waiting for the answer any more: the engine goes.
      run.client_left = ready > 0;
      if (!run.client_left) {
        run.wait_failure = waited_run_too_long(plan.path, limit);
      }
      ::kill(child, SIGKILL);
      break;
    }
    drain(true);
  }
  run.out = decode_utf8_lossy(out_bytes);
  run.err = decode_utf8_lossy(err_bytes);
  int status = 0;
  if (wait_child(child, status) < 0) {
    run.exit_code = -1;
    run.wait_failure = "could not wait for " + plan.path + ": " + describe_errno(errno);
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exit_code = 128 + WTERMSIG(status);
  }
  return run;
}

}  // namespace hl
