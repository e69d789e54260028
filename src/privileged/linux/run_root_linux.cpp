/*
 * Provides the helper's root-owned folders under its run root, readable errno text, and an
 * exclusive file lock with a time limit. `lock_in_run_root` opens or creates the lock file and
 * hands it to `lock_within`. That function tries the lock once without waiting, then waits on it
 * while a timer aimed at this thread sends SIGALRM. Both the SIGALRM action and the thread's
 * signal mask are restored before it returns.
 */
#include "privileged/linux/run_root.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hl {
namespace {

// Does nothing on purpose: installed without SA_RESTART, its only effect is that a blocked flock
// returns EINTR.
void interrupt_lock_wait(int) {}

// Takes the exclusive lock of `fd` unless another holds it for longer than `limit`. The wait is the
// lock's own, cut short by a timer of this thread's; the timer fires again until the wait is over,
// so one that fires just before the wait begins cannot be missed.
int lock_within(int fd, std::chrono::milliseconds limit) {
  // A free lock is taken here, with no signal or timer setup.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return errno;
  struct sigaction interrupting {};
  interrupting.sa_handler = interrupt_lock_wait;  // and no SA_RESTART: the wait ends
  sigemptyset(&interrupting.sa_mask);
  struct sigaction before {};
  ::sigaction(SIGALRM, &interrupting, &before);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t mask_before;
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, &mask_before);
  sigevent event{};
  // SIGEV_THREAD_ID sends the signal to this thread alone, not to whichever thread of the process
  // happens to take it.
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  timer_t timer{};
  // If timer_create fails, the result stays EWOULDBLOCK, and the caller reports the lock as held
  // too long without ever waiting.
  int result = EWOULDBLOCK;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // Splits the limit for itimerspec: 2500 ms gives 2 s and 500000000 ns.
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds);
    itimerspec when{};
    when.it_value = {static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
    when.it_interval = {0, 50'000'000};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ::timer_settime(timer, 0, &when, nullptr);
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) {
        result = 0;
        break;
      }
      if (errno != EINTR) {
        result = errno;
        break;
      }
      // An EINTR before the deadline came from some other signal, so the wait resumes; after the
      // deadline the result stays EWOULDBLOCK.
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    ::timer_delete(timer);
  }
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  return result;
}

}  // namespace

std::string describe_errno(int error) {
  return std::string(std::strerror(error)) + " (error " + std::to_string(error) + ")";
}

Result<UniqueFd> ensure_root_folder(const std::string& path, unsigned mode) {
  // EEXIST is accepted here because the O_NOFOLLOW | O_DIRECTORY open below refuses a link or any
  // entry that is not a folder.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return AppError::io("could not create " + path + ": " + describe_errno(errno));
  }
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return AppError::io("could not open " + path + ": " + describe_errno(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    return AppError::io("could not inspect " + path + ": " + describe_errno(errno));
  }
  if (st.st_uid != 0) return AppError::io(path + " is not owned by root");
  // mkdir applies the umask; set the mode we mean (and repair one loosened by hand).
  if ((st.st_mode & 07777) != mode && ::fchmod(dir.get(), mode) != 0) {
    return AppError::io("could not secure " + path + ": " + describe_errno(errno));
  }
  return dir;
}

Result<UniqueFd> open_helper_run_root() {
  return ensure_root_folder(std::string(kHelperRunRoot), 0711);
}

Result<UniqueFd> lock_in_run_root(int root, const char* name, std::string_view what,
                                  std::chrono::seconds limit) {
  UniqueFd lock(::openat(root, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    return AppError::io("could not open the " + std::string(what) + ": " + describe_errno(errno));
  }
  // EWOULDBLOCK from lock_within means the limit passed while another process held the lock.
  if (const int error = lock_within(lock.get(), limit); error == EWOULDBLOCK) {
    return AppError::io("the " + std::string(what) +
                        " is held by another process for longer than " +
                        std::to_string(limit.count()) + " s");
  } else if (error != 0) {
    return AppError::io("could not lock: " + describe_errno(error));
  }
  return lock;
}

}  // namespace hl
