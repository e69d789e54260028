/*
 * Identifies the engine's file on Linux with stat, and gets its "--help" text by spawning it with
 * standard input on /dev/null and standard output and error on two pipes. The parent polls both
 * pipes against one deadline until each reaches end of file, then reaps the child, killing it
 * first when time runs out. The captured text is decoded lossily, standard output first.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "core/unique_fd.h"
#include "services/openvpn/option_probe.h"

extern char** environ;

namespace hl {
namespace {

// More than any engine's help text; the rest is read and dropped so the engine never blocks.
constexpr std::size_t kMaxCapture = 1024 * 1024;

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of the spawned program; the dup2 file actions still give the
  // child its copies as descriptors 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::optional<ExecutableIdentity> executable_identity(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) {
    // Seconds and nanoseconds become one count, e.g. 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return ExecutableIdentity{static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino), ns(st.st_ctim), ns(st.st_mtim),
                            static_cast<std::uint64_t>(st.st_size)};
}

std::optional<std::string> run_engine_help(const std::filesystem::path& engine,
                                           std::chrono::milliseconds timeout) {
  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return std::nullopt;

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  const std::string program = engine.string();
  char arg0[] = "openvpn";
  char arg1[] = "--help";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends are closed right after the spawn, so a pipe reports end of file once
  // every other holder of its write end, the child included, has closed it; left open here, the
  // loop below would wait for the deadline.
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string captured[2];
  UniqueFd* streams[2] = {&out_read, &err_read};
  bool timed_out = false;
  // A stream's descriptor becomes -1 after its end of file, and poll skips negative descriptors,
  // so the loop runs until both streams have ended.
  while (streams[0]->get() >= 0 || streams[1]->get() >= 0) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i)
      fds[i] = {streams[i]->get(), POLLIN, 0};
    const int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[16384];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        streams[i]->reset();
        continue;
      }
      // Past the limit, chunks are still read but dropped, so the child never blocks on a full
      // pipe; the kept text can exceed kMaxCapture by less than one chunk.
      if (captured[i].size() < kMaxCapture) captured[i].append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Killed before the wait so that waitpid cannot block on an engine that never ends; the wait
  // then reaps it either way.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::nullopt;
  // A program that could not be executed ends with 127 before writing anything.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && captured[0].empty() &&
      captured[1].empty()) {
    return std::nullopt;
  }
  return decode_utf8_lossy(captured[0]) + decode_utf8_lossy(captured[1]);
}

}  // namespace hl
