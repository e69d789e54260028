#include "privileged/linux/helper_isolation.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/unique_fd.h"
#include "privileged/engine_host.h"
#include "privileged/linux/run_root.h"
#include "privileged/profile_check.h"

namespace hl {
namespace {

// The kernel's "no class": the I/O priority follows the nice value, as a fresh process's does.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassNone = 0;

// What the terminal of a session sends its foreground group (and a pseudo-terminal's owner may
// send it at will): with the terminal still the helper's, they would stop or end it from outside.
constexpr int kTerminalSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT, SIGHUP};

// Out of the user's session and away from her terminal. A process that leads its group (started
// by a shell's job control, as a terminal's job is) cannot make a session of its own: it drops
// the terminal instead and ignores what the terminal still sends its group.
std::optional<std::string> leave_session() {
  if (::setsid() >= 0) return std::nullopt;
  const int error = errno;
  for (const int number : kTerminalSignals)
    ::signal(number, SIG_IGN);
  const UniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal.valid()) ::ioctl(terminal.get(), TIOCNOTTY);
  if (error == EPERM) return std::nullopt;
  return "could not leave its user's session: " + describe_errno(error);
}

void reset_signals() {
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::optional<std::string> reset_scheduling() {
  std::string failed;
  const auto note = [&](const char* what) {
    failed += (failed.empty() ? "" : ", ") + std::string(what) + " (" + describe_errno(errno) + ")";
  };
  const sched_param normal{};
  if (::sched_setscheduler(0, SCHED_OTHER, &normal) != 0) note("scheduling policy");
  if (::setpriority(PRIO_PROCESS, 0, 0) != 0) note("nice value");
  if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassNone << 13) != 0) {
    note("I/O priority");
  }
  if (::prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL) != 0) note("timer slack");
  // Every processor the system may ever have: the kernel keeps to those that exist.
  const long processors = std::max(::sysconf(_SC_NPROCESSORS_CONF), 1L) + 1024;
  cpu_set_t* all = CPU_ALLOC(static_cast<int>(processors));
  if (all != nullptr) {
    const std::size_t size = CPU_ALLOC_SIZE(static_cast<int>(processors));
    std::memset(all, 0xff, size);
    if (::sched_setaffinity(0, size, all) != 0) note("processor affinity");
    CPU_FREE(all);
  }
  if (failed.empty()) return std::nullopt;
  return "could not reset its " + failed;
}

// The kernel's own limit on a user's processes (and pending signals) for a fresh system.
rlim_t default_task_limit() {
  std::ifstream in("/proc/sys/kernel/threads-max");
  std::uint64_t threads = 0;
  if (in >> threads && threads >= 2) return static_cast<rlim_t>(threads / 2);
  return RLIM_INFINITY;
}

// What the process has mapped now, in bytes, as the kernel counts it against a limit: `key` is
// "VmSize:" (the address space) or "VmData:" (its private writable part). Read without allocating:
// under a tight limit an allocation could fail before the helper says why it cannot start.
rlim_t mapped_now(std::string_view key) {
  const UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[8192];
  std::size_t size = 0;
  for (ssize_t n = 0; status.valid() && size < sizeof text; size += static_cast<std::size_t>(n)) {
    n = ::read(status.get(), text + size, sizeof text - size);
    if (n <= 0) break;
  }
  const std::string_view lines(text, size);
  const auto at = lines.find(key);
  if (at == std::string_view::npos) return 0;
  std::string_view value = lines.substr(at + key.size());
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  std::uint64_t kib = 0;
  std::from_chars(value.data(), value.data() + value.size(), kib);
  return static_cast<rlim_t>(kib * 1024);
}

// What reset_limits could not do: limits it could not reset, which the helper may keep, and those
// it could not reset and may not keep.
struct LimitsLeft {
  std::optional<std::string> note;
  std::optional<std::string> refusal;
};

// A limit as a person reads it: a number and its unit, or "unlimited".
std::string limit_text(rlim_t value, const char* unit) {
  if (value == RLIM_INFINITY) return "unlimited";
  return std::to_string(value) + unit;
}

// Root's limits as the kernel gives its first process, and no core dumps: the helper's memory
// holds the user's credentials. A user who lowered a limit before starting it cannot make root's
// writes fail (a small file size) or its descriptors run out. Where root may not raise one, the
// helper keeps it as long as its own work fits; below that it refuses to start, rather than have a
// write of root's end halfway or the kernel end its guard mid-work.
LimitsLeft reset_limits() {
  const rlim_t tasks = default_task_limit();
  constexpr rlim_t kInfinity = RLIM_INFINITY;
  constexpr rlim_t kMiB = 1024 * 1024;
  constexpr rlim_t kWorkRoom = 64 * kMiB;
  const struct {
    int resource;
    const char* name;
    rlimit limit;
  } limits[] = {
      {RLIMIT_CPU, "CPU time", {kInfinity, kInfinity}},
      {RLIMIT_FSIZE, "file size", {kInfinity, kInfinity}},
      {RLIMIT_DATA, "data size", {kInfinity, kInfinity}},
      {RLIMIT_STACK, "stack size", {8 * kMiB, kInfinity}},
      {RLIMIT_CORE, "core size", {0, 0}},
      {RLIMIT_RSS, "resident size", {kInfinity, kInfinity}},
      {RLIMIT_NPROC, "processes", {tasks, tasks}},
      {RLIMIT_NOFILE, "open files", {1024, 4096}},
      {RLIMIT_MEMLOCK, "locked memory", {8 * kMiB, 8 * kMiB}},
      {RLIMIT_AS, "address space", {kInfinity, kInfinity}},
      {RLIMIT_LOCKS, "file locks", {kInfinity, kInfinity}},
      {RLIMIT_SIGPENDING, "pending signals", {tasks, tasks}},
      {RLIMIT_MSGQUEUE, "message queues", {819200, 819200}},
      {RLIMIT_NICE, "nice ceiling", {0, 0}},
      {RLIMIT_RTPRIO, "real-time priority", {0, 0}},
      {RLIMIT_RTTIME, "real-time CPU time", {kInfinity, kInfinity}},
  };
  // The least the helper's own work needs of a limit it could not reset, as the process is left
  // with it (the soft limit, as far as the hard one allowed). RLIM_INFINITY needs no limit at all.
  // `mapped`, where set, names what the helper has mapped of that kind, which the need comes on
  // top of; read only for a limit it could not reset.
  const struct {
    int resource;
    rlim_t least;
    const char* unit;
    const char* mapped = nullptr;
  } needs[] = {
      // What the helper has mapped, and room for its work: a profile at its largest in its few
      // copies, the pinned one, the look-ups' answers, the guard's records. Short of that it
      // starts, then a start fails, or its guard mid-work. The programs it runs need less from
      // their own fresh start (the engine 16 MiB of address space and 1 MiB of data, nft 12 and 4).
      {RLIMIT_AS, kWorkRoom, " bytes", "VmSize:"},
      {RLIMIT_DATA, kWorkRoom, " bytes", "VmData:"},
      // Of the helper, its guard and the programs they run, nft took the most stack here (112 KiB;
      // the guard's file reads take 64 KiB). Below that the guard or nft is killed as the tunnel
      // comes up, with leak protection asked for and none in place.
      {RLIMIT_STACK, kHelperStackNeed, " bytes"},
      // A resolver manager's timed lock (Debian's resolvconf) queues a signal, counted with every
      // signal queued for root's processes: at none it cannot apply DNS, nor take it back.
      {RLIMIT_SIGPENDING, 1024, ""},
      // The engine's files stop at kMaxEngineFileBytes: its start sets that limit, which fails
      // under a lower hard one. The largest file the helper writes itself, the pinned profile, is
      // at most kMaxProfileBytes; below that, writing it ends halfway (or ends the helper).
      {RLIMIT_FSIZE, kMaxEngineFileBytes, " bytes"},
      // The soft limit every process starts with, which programs are written for: the helper, its
      // guard and the engine run with it.
      {RLIMIT_NOFILE, 1024, ""},
      // A start's look-ups run at once (up to kMaxRemoteLookups), beside the engine's start, the
      // guard and their own helpers.
      {RLIMIT_NPROC, 64, ""},
      // The guard runs as long as its tunnel: at the hard limit the kernel kills it mid-work, and
      // what it applied stays behind.
      {RLIMIT_CPU, kInfinity, " seconds"},
  };
  static_assert(kMaxProfileBytes <= kMaxEngineFileBytes);
  std::string failed;
  std::string short_of;
  int short_count = 0;
  for (const auto& entry : limits) {
    if (::setrlimit(entry.resource, &entry.limit) == 0) continue;
    const int error = errno;
    // Without the right to raise a hard limit (a container may withhold it) the soft one still
    // goes as far as the hard one allows.
    rlimit now{};
    if (error == EPERM && ::getrlimit(entry.resource, &now) == 0) {
      const rlimit nearest{std::min(entry.limit.rlim_cur, now.rlim_max),
                           std::min(entry.limit.rlim_max, now.rlim_max)};
      ::setrlimit(entry.resource, &nearest);
    }
    const auto need = std::find_if(std::begin(needs), std::end(needs),
                                   [&](const auto& n) { return n.resource == entry.resource; });
    const rlim_t least =
        need == std::end(needs) ? 0 : need->least + (need->mapped ? mapped_now(need->mapped) : 0);
    if (need != std::end(needs) && ::getrlimit(entry.resource, &now) == 0 && now.rlim_cur < least) {
      ++short_count;
      short_of += (short_of.empty() ? "" : "; ") + std::string("its limit of ") + entry.name +
                  " is " + limit_text(now.rlim_cur, need->unit) + " and it needs " +
                  (least == kInfinity ? std::string("no limit")
                                      : "at least " + limit_text(least, need->unit));
      continue;
    }
    failed +=
        (failed.empty() ? "" : ", ") + std::string(entry.name) + " (" + describe_errno(error) + ")";
  }
  LimitsLeft left;
  if (!failed.empty()) left.note = "could not reset its limits of " + failed;
  if (!short_of.empty()) {
    left.refusal = "cannot start: " + short_of +
                   " (set before the helper started, and the helper " +
                   (short_count == 1 ? "may not raise it)" : "may not raise them)");
  }
  return left;
}

// The kernel's neutral weight in choosing what to end when memory runs out. A user may raise her
// own processes' weight (lowering it takes root): at her 1000 the kernel would end root's guard and
// engine first, under a pressure she can make, and the guard's death leaves the routes, the filter
// and the resolver settings behind.
std::optional<std::string> reset_oom_score() {
  const UniqueFd file(::open("/proc/self/oom_score_adj", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.valid() && ::write(file.get(), "0\n", 2) == 2) return std::nullopt;
  return "could not reset its OOM score adjustment: " + describe_errno(errno);
}

// A mount point as /proc/self/mountinfo writes it: space, tab, line feed and backslash in octal.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 4 <= field.size()) {
      int value = 0;
      const auto [end, error] =
          std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      if (error == std::errc() && end == field.data() + i + 4) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Where the whole cgroup v2 hierarchy is mounted (its root, not a subtree bound elsewhere).
std::optional<std::string> cgroup2_root() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream after(line.substr(separator + 3));
    std::string type;
    if (!(after >> type) || type != "cgroup2") continue;
    std::istringstream before(line.substr(0, separator));
    std::string id, parent, device, root, point;
    if (!(before >> id >> parent >> device >> root >> point) || root != "/") continue;
    return unescape_mount_field(point);
  }
  return std::nullopt;
}

// Into root's own control group: a user's delegated one would let her freeze or kill the helper
// and everything it starts (cgroup.freeze, cgroup.kill), and moving back out takes write access
// to the hierarchy's root, which only root has.
std::optional<std::string> leave_user_control_group() {
  const auto hierarchy = cgroup2_root();
  if (!hierarchy) return "stays in its user's control group: no cgroup v2 hierarchy is mounted";
  const UniqueFd top(::open(hierarchy->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid()) {
    return "stays in its user's control group: cannot open " + *hierarchy + ": " +
           describe_errno(errno);
  }
  if (::mkdirat(top.get(), kHelperControlGroup, 0755) != 0 && errno != EEXIST) {
    return "stays in its user's control group: cannot make it: " + describe_errno(errno);
  }
  const UniqueFd group(
      ::openat(top.get(), kHelperControlGroup, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!group.valid() || ::fstat(group.get(), &st) != 0 || st.st_uid != 0) {
    return "stays in its user's control group: " + *hierarchy + "/" + kHelperControlGroup +
           " is not root's";
  }
  const UniqueFd procs(::openat(group.get(), "cgroup.procs", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!procs.valid() || ::write(procs.get(), "0\n", 2) != 2) {
    return "stays in its user's control group: cannot move: " + describe_errno(errno);
  }
  return std::nullopt;
}

}  // namespace

HelperIsolation isolate_helper_process() {
  HelperIsolation done;
  reset_signals();
  if (auto note = leave_session()) done.notes.push_back(std::move(*note));
  // The limits before anything is written as root: the control group's move is the first write.
  LimitsLeft limits = reset_limits();
  if (limits.note) done.notes.push_back(std::move(*limits.note));
  if (limits.refusal) {
    done.refusal = std::move(limits.refusal);
    return done;
  }
  // The group first: a processor set it limits the process to no longer applies there.
  if (auto note = leave_user_control_group()) done.notes.push_back(std::move(*note));
  if (auto note = reset_scheduling()) done.notes.push_back(std::move(*note));
  if (auto note = reset_oom_score()) done.notes.push_back(std::move(*note));
  ::umask(022);
  return done;
}

}  // namespace hl
