#include "platform/linux/root_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/unique_fd.h"

namespace hl {
namespace {

constexpr std::size_t kMaxErrorText = 4096;
constexpr std::size_t kMaxOutput = 64 * 1024;

// Milliseconds left until `deadline`, at least 0.
int left_until(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Reads what is there on `fd` into `into`, keeping at most `cap` bytes; false at its end.
bool drain(int fd, std::string& into, std::size_t cap) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    into.append(chunk, std::min(static_cast<std::size_t>(n), cap - std::min(cap, into.size())));
  }
}

}  // namespace

Result<std::string> run_root_program(const std::filesystem::path& program,
                                     std::vector<std::string> args, std::string_view input,
                                     std::chrono::milliseconds limit) {
  const std::string name = program.filename().string();
  int in_fds[2];
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return AppError::io("could not make a pipe for " + name);
  UniqueFd in_read(in_fds[0]), in_write(in_fds[1]);
  if (::pipe2(out_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return AppError::io("could not make a pipe for " + name);
  UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return AppError::io("could not make a pipe for " + name);
  UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);
  // The program's ends block as usual.
  ::fcntl(out_write.get(), F_SETFL, 0);
  ::fcntl(err_write.get(), F_SETFL, 0);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string env_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string env_locale = "LC_ALL=C";
  char* envp[] = {env_path.data(), env_locale.data(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return AppError::command("could not run " + program.string());
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // The input is a few hundred bytes: it fits the pipe, so writing it whole cannot block; and
  // with our own copy of the reading end still open, a program that ended without reading it
  // cannot turn the write into a SIGPIPE.
  while (!input.empty()) {
    const ssize_t n = ::write(in_write.get(), input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  in_write.reset();
  in_read.reset();

  std::string output;
  std::string errors;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool in_time = true;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, left_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      in_time = ready < 0;
      break;
    }
    if (fds[0].revents != 0) out_open = drain(out_read.get(), output, kMaxOutput);
    if (fds[1].revents != 0) err_open = drain(err_read.get(), errors, kMaxErrorText);
  }
  // The end of its output is not its end: a program that closes it and goes on is waited for
  // within the same limit.
  if (in_time && ended.valid()) {
    pollfd done{ended.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&done, 1, left_until(deadline))) < 0 && errno == EINTR) {
    }
    in_time = ready != 0;
  }
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) return AppError::command(program.string() + " did not finish in time");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
    errors.pop_back();
  return AppError::command(program.string() + " failed" + (errors.empty() ? "" : ": " + errors));
}

}  // namespace hl
