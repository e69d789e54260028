#include "privileged/linux/engine_host_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "privileged/linux/helper_isolation.h"

namespace hl {
namespace {

// Set once the helper has tied itself to its client (prepare_helper_process), which is its parent.
bool g_ends_with_parent = false;
pid_t g_client = 0;

}  // namespace

void keep_ending_with_parent() {
  if (g_ends_with_parent) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

std::optional<std::string> prepare_helper_process() {
  const HelperIsolation isolation = isolate_helper_process();
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  for (const std::string& note : isolation.notes) {
    std::fputs(("harrowlyne helper " + note + "\n").c_str(), stderr);
  }
  if (isolation.refusal) return "harrowlyne helper " + *isolation.refusal;
  // The helper ends with its client. The parent-death signal serves a root client; the kernel sends
  // it with the dying parent's rights, so an ordinary user's client is seen to end by its channel
  // instead (and, before it connects, by the endpoint's watch of the parent). The parent is read
  // before and after, so one that ended in between (the helper then belongs to another process)
  // is not missed.
  const pid_t parent = ::getppid();
  if (parent <= 1 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return std::string(kHelperClientGone);
  g_ends_with_parent = true;
  g_client = parent;
  if (::getppid() != parent) return std::string(kHelperClientGone);
  return std::nullopt;
}

ParentDeathDeferred::ParentDeathDeferred() : deferred_(g_ends_with_parent) {
  if (!deferred_) return;
  g_ends_with_parent = false;
  ::prctl(PR_SET_PDEATHSIG, 0);
  // A client that ended just before would have ended the helper by the signal: so it does now,
  // before anything is made. Otherwise the helper would belong to whichever process took it in.
  if (::getppid() != g_client) ::_exit(1);
}

ParentDeathDeferred::~ParentDeathDeferred() {
  if (!deferred_) return;
  g_ends_with_parent = true;
  keep_ending_with_parent();
}

bool EngineStartScope::client_left() const {
  if (client_ < 0) return false;
  pollfd channel{client_, POLLRDHUP, 0};
  return ::poll(&channel, 1, 0) > 0 &&
         (channel.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace hl
