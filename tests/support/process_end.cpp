#include "support/process_end.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/elevation.h"
#include "support/hang_guard.h"

namespace hl::test {

bool process_running(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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
