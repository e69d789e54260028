/*
 * Runs with no window: blocking SIGINT and SIGTERM at construction lets run call setup and then
 * wait for either one synchronously.
 */
#include "shell/shell.h"

#include <pthread.h>
#include <signal.h>

namespace hl {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

NullShell::NullShell() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Status NullShell::run(const AppContext& /*ctx*/, Runtime& /*runtime*/,
                      const std::function<void()>& setup) {
  setup();
  sigset_t set = stop_signals();
  int received = 0;
  // sigwait returns nonzero only on error, so the loop retries until a stop signal is taken.
  while (sigwait(&set, &received) != 0) {
  }
  return {};
}

}  // namespace hl
