#include "support/process_end.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include "core/fs.h"

#include "support/elevation.h"
#include "support/hang_guard.h"

namespace hl::test {

bool process_running(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // Read without a stream: a process that ends between the open and the read fails the read with
  // ESRCH, which a file stream's buffer throws instead of reporting.
  const auto read = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read.ok()) return false;
  const std::string& text = read.value();
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool process_ended(pid_t pid, std::chrono::milliseconds timeout) {
  return pid > 0 && eventually([&] { return !process_running(pid); }, timeout);
}

bool reap_process(pid_t pid, std::chrono::milliseconds timeout) {
  return pid > 0 && eventually(
                        [&] {
                          const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
                          if (reaped == pid) return true;
                          // Not (yet) this process's child: ended and reaped by its own parent,
                          // or still to be adopted.
                          return reaped < 0 && errno == ECHILD && ::kill(pid, 0) != 0 &&
                                 errno == ESRCH;
                        },
                        timeout);
}

bool stop_process(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return false;
  ::kill(pid, SIGTERM);
  if (reap_process(pid, grace)) return true;
  ::kill(pid, SIGKILL);
  return reap_process(pid, kHangGuard);
}

}  // namespace hl::test
