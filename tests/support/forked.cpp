/*
 * Runs test work in a child process or a shell and collects its text. fork_alone reads the thread
 * count from /proc/self/status and forks only when this process has exactly one thread.
 * in_forked_child builds on it, passing the child's returned string back through a pipe that
 * read_to_end drains. command_output reuses read_to_end on a popen stream.
 */
#include "support/forked.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace hl::test {
namespace {

// The "Threads:" line of /proc/self/status; 0 when it cannot be read.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // atoi skips the whitespace after the tag, so "Threads:\t1" gives 1.
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  }
  // An unreadable status gives 0, which is not 1, so fork_alone refuses to fork rather than guess.
  return 0;
}

}  // namespace

pid_t fork_alone() {
  // With one thread, none can start before the fork but this one's.
  if (const int threads = thread_count(); threads != 1) {
    ADD_FAILURE() << "a child that runs the test's code is forked only from a process with one "
                     "thread; this one has "
                  << threads;
    return -1;
  }
  return ::fork();
}

std::string read_to_end(int fd) {
  std::string text;
  char chunk[512];
  // Stops at end of file (0) or at any error (-1), including an interrupted read. Whatever arrived
  // before that is kept.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

std::string in_forked_child(const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "no child";
  const pid_t child = fork_alone();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return "no child";
  }
  // The child closes the read end and writes its text once. `_exit` then ends it without running
  // exit handlers or flushing stdio buffers inherited from the parent.
  if (child == 0) {
    ::close(out[0]);
    const std::string text = work();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent closed its write end above, so this read ends when the child exits. Reading before
  // waitpid keeps a child whose text fills the pipe from blocking forever.
  std::string text = read_to_end(out[0]);
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

std::string command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failed popen gives an empty string, the same as a command that printed nothing.
  if (pipe == nullptr) return {};
  std::string out = read_to_end(::fileno(pipe));
  ::pclose(pipe);
  return out;
}

}  // namespace hl::test
