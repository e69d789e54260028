#include <fcntl.h>
#include <linux/close_range.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "platform/dns_filter.h"
#include "platform/engine_log_line.h"
#include "platform/linux/pidfd_stop.h"
#include "platform/network_interfaces.h"
#include "platform/tunnel_device.h"
#include "platform/tunnel_dns.h"
#include "privileged/engine_host.h"
#include "privileged/linux/engine_processes.h"
#include "privileged/linux/run_root.h"
#include "privileged/pushed_dns.h"
#include "privileged/tunnel_guard.h"

namespace hl {
namespace {

constexpr const char* kRecordName = "dns-record";
constexpr const char* kRecordDraft = "dns-record.new";
constexpr const char* kLockName = "dns-lock";
constexpr std::size_t kMaxRecordBytes = 4096;

// What is applied, and which guard applied it: a PID and the process's start time name one process
// for good.
struct DnsRecord {
  DnsManager manager = DnsManager::None;
  TunnelLink link;
  pid_t guard_pid = 0;
  std::uint64_t guard_start = 0;
};

// Whether the guard `pid`, started at `start`, still runs: the pidfd is opened first and the start
// time compared after, so it names that very process, and a process that has ended (reaped or not)
// makes its pidfd readable.
bool guard_running(pid_t pid, std::uint64_t start) {
  if (pid <= 0) return false;
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
  if (!pidfd.valid() || process_start_time(pid) != start) return false;
  pollfd ended{pidfd.get(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

std::string record_json(const DnsRecord& record) {
  nlohmann::ordered_json json;
  json["manager"] = dns_manager_name(record.manager);
  json["interface"] = record.link.name;
  json["index"] = record.link.index;
  json["guard_pid"] = record.guard_pid;
  json["guard_start"] = record.guard_start;
  return json.dump();
}

std::optional<DnsRecord> parse_record(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto manager = json.find("manager");
  const auto name = json.find("interface");
  const auto index = json.find("index");
  const auto pid = json.find("guard_pid");
  const auto start = json.find("guard_start");
  if (manager == json.end() || !manager->is_string() || name == json.end() || !name->is_string() ||
      index == json.end() || !index->is_number_unsigned() || pid == json.end() ||
      !pid->is_number_integer() || start == json.end() || !start->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto kind = dns_manager_from_name(manager->get<std::string>());
  // Only the product's own link is ever touched, whatever the file says.
  if (!kind || name->get<std::string>() != kTunnelInterfaceName) return std::nullopt;
  DnsRecord record;
  record.manager = *kind;
  record.link = {std::string(kTunnelInterfaceName), index->get<std::uint32_t>()};
  record.guard_pid = pid->get<pid_t>();
  record.guard_start = start->get<std::uint64_t>();
  return record;
}

Status revert_record(const DnsRecord& record) {
  return make_resolver_backend(record.manager)->revert(record.link);
}

// How long a guard or helper waits for the DNS lock. Its holders only call the resolver manager
// while they hold it; one that holds it longer has been stopped (its user's terminal, a debugger)
// and may never let go.
constexpr std::chrono::seconds kDnsLockLimit{10};

// What a guard or helper has to say: to the system's log, where an administrator finds it, and to
// standard error (the helper's reaches its client).
void warn(const std::string& message) {
  ::syslog(LOG_WARNING, "%s", message.c_str());
  std::fputs(("harrowlyne: " + message + "\n").c_str(), stderr);
}

// The record in the helper's root folder, held under its lock for as long as this object lives:
// guards and helpers take turns, so that an apply and a revert never cross. Fails when the lock is
// not had within kDnsLockLimit.
class LockedRecord {
 public:
  static Result<LockedRecord> open() {
    HL_TRY(UniqueFd root, open_helper_run_root());
    HL_TRY(UniqueFd lock, lock_in_run_root(root.get(), kLockName, "DNS lock", kDnsLockLimit));
    return LockedRecord(std::move(root), std::move(lock));
  }

  std::optional<DnsRecord> read() const {
    UniqueFd fd(::openat(root_.get(), kRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text(kMaxRecordBytes, '\0');
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return parse_record(text);
  }

  // Written whole under another name and moved into place: a crash leaves the old or the new one.
  void write(const DnsRecord& record) const {
    const std::string text = record_json(record);
    ::unlinkat(root_.get(), kRecordDraft, 0);
    UniqueFd fd(::openat(root_.get(), kRecordDraft,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return;
    const bool written =
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd.get()) == 0;
    if (fd.close_now() == 0 && written) {
      ::renameat(root_.get(), kRecordDraft, root_.get(), kRecordName);
    } else {
      ::unlinkat(root_.get(), kRecordDraft, 0);
    }
  }

  void remove() const { ::unlinkat(root_.get(), kRecordName, 0); }

 private:
  LockedRecord(UniqueFd root, UniqueFd lock) : root_(std::move(root)), lock_(std::move(lock)) {}
  UniqueFd root_;
  UniqueFd lock_;  // closing it releases the lock
};

// Follows one engine: applies the profile's own DNS and what its server pushed each time its tunnel
// comes up (its log says so, and it holds the device, which is up), takes it back at the end and
// leaves the device idle.
class Guard {
 public:
  Guard(HelperUser user, PinnedEngine engine, UniqueFd log, std::filesystem::path log_path,
        bool exclusive, PullRules pull, TunnelDns own)
      : user_(std::move(user)),
        engine_record_(engine.record),
        engine_(std::move(engine.pidfd)),
        engine_pid_(engine_record_.pid),
        log_(std::move(log)),
        log_path_(std::move(log_path)),
        exclusive_(exclusive),
        pull_(std::move(pull)),
        own_(std::move(own)),
        self_(::getpid()),
        self_start_(process_start_time(self_).value_or(0)),
        pushed_(pull_, own_) {}

  // Who this guard is, in the engine record's form.
  EngineRecord identity() const { return {static_cast<std::uint32_t>(self_), self_start_}; }

  void run(int signals) {
    UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // The folder, not the file: a log that is replaced is followed too.
    if (notify.valid()) {
      ::inotify_add_watch(notify.get(), log_path_.parent_path().c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    }
    for (;;) {
      read_log();
      pollfd fds[3] = {{engine_.get(), POLLIN, 0}, {signals, POLLIN, 0}, {notify.get(), POLLIN, 0}};
      const int ready = ::poll(fds, notify.valid() ? 3 : 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[0].revents != 0 || fds[1].revents != 0) break;  // the end
      char events[4096];
      while (::read(notify.get(), events, sizeof events) > 0) {
      }
    }
    const bool ended = engine_ended();
    // An engine that ended before this guard caught up with its log may have been up all the
    // same: the rest of the log tells, so that a tunnel's output goes with it as it should.
    if (ended && !tunnel_was_up_) {
      engine_gone_ = true;
      read_log();
    }
    // First, before the slower work on the DNS: the next start waits only so long for this guard.
    if (ended) remove_ended_engine_files(user_, engine_record_, tunnel_was_up_);
    finish();
  }

 private:
  // Told to stop, the guard leaves a running engine's files alone.
  bool engine_ended() const {
    pollfd ended{engine_.get(), POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
  }

  bool mine(const DnsRecord& record) const {
    return record.guard_pid == self_ && record.guard_start == self_start_;
  }

  void read_log() {
    struct stat open_file {};
    struct stat at_path {};
    const bool replaced =
        ::stat(log_path_.c_str(), &at_path) == 0 && ::fstat(log_.get(), &open_file) == 0 &&
        (at_path.st_ino != open_file.st_ino || at_path.st_dev != open_file.st_dev);
    if (replaced) {
      UniqueFd fresh(::open(log_path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (fresh.valid()) {
        log_ = std::move(fresh);
        start_over();
      }
    } else if (::fstat(log_.get(), &open_file) == 0 &&
               static_cast<std::uint64_t>(open_file.st_size) < offset_) {
      ::lseek(log_.get(), 0, SEEK_SET);  // the log was emptied and starts again
      start_over();
    }
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::read(log_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      offset_ += static_cast<std::uint64_t>(n);
      lines_.feed(std::string_view(chunk, static_cast<std::size_t>(n)),
                  [this](std::string_view line) { on_line(line); });
    }
  }

  void start_over() {
    offset_ = 0;
    lines_.reset();
    pushed_ = PushedDnsLog(pull_, own_);
  }

  void on_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!pushed_.read_line(line)) return;
    // The engine's own line: its start went through, and its output goes with it at its end. That
    // holds whatever the device says now: an engine being killed has let go of the device some
    // time before its pidfd tells that it has ended, and the line is read only once.
    tunnel_was_up_ = true;
    // Nothing is applied for an engine that has ended.
    if (engine_gone_) return;
    // The log says the tunnel is up; only the device can show it is. Asked while the pidfd shows
    // the engine running, so the PID still names it.
    if (!tunnel_device_up_in(engine_pid_) || engine_ended()) return;
    // Held from the tunnel's first coming up (the engine has looked its server up by then) until
    // the engine ends: through every time it goes down and reconnects in between.
    if (exclusive_ && !filter_held_) hold_filter();
    TunnelDns wanted = pushed_.pushed();
    wanted.exclusive = exclusive_;
    if (!applied_ || *applied_ != wanted) apply(wanted);
    tell();
  }

  void apply(const TunnelDns& wanted) {
    auto record = LockedRecord::open();
    if (!record.ok()) {
      warn("the tunnel's DNS is not applied: " + display_app_error(record.error()));
      return;
    }
    const DnsManager manager = detect_dns_manager();
    const TunnelLink link{std::string(kTunnelInterfaceName),
                          ::if_nametoindex(std::string(kTunnelInterfaceName).c_str())};
    const bool applying = manager != DnsManager::None && !wanted.servers.empty() && link.index != 0;
    // Whatever an earlier tunnel left (its guard has not caught up yet, or never will) goes first,
    // and so does this guard's own when it is not simply replaced.
    if (const auto previous = record->read();
        previous && (!mine(*previous) || previous->manager != manager || !applying)) {
      (void)revert_record(*previous);
    }
    applied_ = wanted;
    if (!applying) {
      record->remove();
      told_.dns = manager == DnsManager::None ? GuardDns::NoManager
                  : wanted.servers.empty()    ? GuardDns::NoServers
                                              : GuardDns::Refused;
      told_.dns_error = told_.dns == GuardDns::Refused ? "the tunnel device is gone" : "";
      return;
    }
    // Recorded before it is applied: a guard killed half-way is still taken back.
    record->write({manager, link, self_, self_start_});
    note_dns(make_resolver_backend(manager)->apply(link, wanted));
  }

  void finish() {
    if (auto record = LockedRecord::open(); record.ok()) {
      // Under the lock, which a helper that starts takes too.
      take_idle_tunnel_down();
      const auto current = record->read();
      // Nothing applied, or a newer tunnel's by now; a revert that fails keeps the record, for
      // the next helper to try again.
      if (current && mine(*current) && revert_record(*current).ok()) record->remove();
    } else {
      // Whoever holds the lock keeps the record too: what this guard applied is taken back by the
      // next helper, or by this one's at its client's next request. Its filter is its own alone.
      warn("the tunnel's DNS is left for the next helper to take back: " +
           display_app_error(record.error()));
    }
    // Last: until the tunnel's resolvers are taken back, queries for them stay in.
    if (filter_held_) (void)release_dns_filter(filter_owner());
    // A guard told to stop while its engine runs leaves its record: it holds nothing from now on.
    if (engine_ended()) forget_dns_guard_state(user_, identity());
  }

 public:
  // What holds now, for the user's client (its components report) to read: recorded afresh
  // whenever it changes, never under the DNS lock.
  void tell() {
    told_.guard_pid = static_cast<std::uint32_t>(self_);
    told_.guard_start = self_start_;
    told_.leak_protection = exclusive_;
    if (last_told_ == told_) return;
    record_dns_guard_state(user_, told_);
    last_told_ = told_;
  }

 private:
  void hold_filter() {
    const Status held = hold_dns_to_tunnel(filter_owner());
    filter_held_ = held.ok();
    told_.filter = filter_held_ ? GuardFilter::Held : GuardFilter::Refused;
    told_.filter_error = filter_held_ ? "" : short_error_text(held.error().text());
  }

  void note_dns(const Status& applied) {
    told_.dns = applied.ok() ? GuardDns::Applied : GuardDns::Refused;
    told_.dns_error = applied.ok() ? "" : short_error_text(applied.error().text());
  }

  DnsFilterOwner filter_owner() const { return {static_cast<std::uint32_t>(self_), self_start_}; }

  HelperUser user_;
  EngineRecord engine_record_;
  UniqueFd engine_;
  std::uint32_t engine_pid_;
  UniqueFd log_;
  std::filesystem::path log_path_;
  bool exclusive_;
  PullRules pull_;
  TunnelDns own_;
  pid_t self_;
  std::uint64_t self_start_;
  std::uint64_t offset_ = 0;
  LogLineSplitter lines_;
  PushedDnsLog pushed_;
  std::optional<TunnelDns> applied_;
  bool tunnel_was_up_ = false;
  bool engine_gone_ = false;
  bool filter_held_ = false;
  DnsGuardState told_;
  std::optional<DnsGuardState> last_told_;
};

// In the guard process: nothing of the helper's but `keep` stays open, the standard streams go
// to the null device, and the signals that end it arrive on the returned descriptor.
int become_guard(std::vector<int> keep) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int fd = 0; fd < 3; ++fd)
      ::dup2(null_fd, fd);
    ::close(null_fd);
  }
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (const int fd : keep) {
    if (static_cast<unsigned>(fd) > from) ::syscall(SYS_close_range, from, fd - 1U, 0U);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, from, ~0U, 0U);

  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  ::signal(SIGPIPE, SIG_IGN);  // a manager's program that ends early is a failed call, not our end
  sigset_t ending;
  sigemptyset(&ending);
  for (const int number : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&ending, number);
  ::sigprocmask(SIG_SETMASK, &ending, nullptr);
  (void)!::chdir("/");
  ::umask(022);
  ::prctl(PR_SET_NAME, std::string(kTunnelGuardName).c_str());
  return ::signalfd(-1, &ending, SFD_CLOEXEC);
}

}  // namespace

void guard_tunnel(const HelperUser& user, std::uint32_t engine_pid, bool exclusive,
                  const PullRules& pull, const TunnelDns& own) {
  std::optional<PinnedEngine> engine = pin_recorded_engine(user, engine_pid);
  if (!engine) return;
  const std::filesystem::path log_path = run_folder_path(user) / std::string(kRunLog);
  UniqueFd log(::open(log_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!log.valid()) return;
  // The guard tells who it is here, and closes it once it has.
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) return;
  UniqueFd told_read(told[0]);
  UniqueFd told_write(told[1]);
  // Two forks and a session of its own: the guard outlives the helper, and is nobody's zombie.
  const pid_t middle = ::fork();
  if (middle < 0) return;
  if (middle == 0) {
    ::setsid();
    const pid_t guard = ::fork();
    if (guard == 0) {
      const int signals = become_guard({engine->pidfd.get(), log.get(), told_write.get()});
      Guard watcher(user, std::move(*engine), std::move(log), log_path, exclusive, pull, own);
      const std::string identity = format_engine_record(watcher.identity());
      (void)!::write(told_write.get(), identity.data(), identity.size());
      told_write.reset();
      watcher.tell();
      watcher.run(signals);
      ::_exit(0);
    }
    ::_exit(guard < 0 ? 1 : 0);
  }
  told_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  std::string identity(64, '\0');
  ssize_t n;
  while ((n = ::read(told_read.get(), identity.data(), identity.size())) < 0 && errno == EINTR) {
  }
  identity.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (const auto guard = parse_engine_record(identity)) record_tunnel_guard(user, *guard);
}

void wait_for_tunnel_guard(const HelperUser& user) {
  const UniqueFd guard = recorded_guard_pidfd(user);
  if (!guard.valid()) return;
  (void)pidfd_ended_by(guard.get(), std::chrono::steady_clock::now() + kGentleStopLimit);
}

void clean_up_unguarded_tunnel() {
  if (auto record = LockedRecord::open(); record.ok()) {
    // A device that no engine holds carries nothing: set down, it takes any route left on it along.
    take_idle_tunnel_down();
    const auto current = record->read();
    if (current && !guard_running(current->guard_pid, current->guard_start) &&
        revert_record(*current).ok()) {
      record->remove();
    }
  } else {
    warn("what a guard left is not taken back yet: " + display_app_error(record.error()));
  }
  release_dns_filters_unless([](const DnsFilterOwner& owner) {
    return guard_running(static_cast<pid_t>(owner.pid), owner.start);
  });
}

void clean_up_after_ended_guard(const HelperUser& user) {
  const auto guard = ended_tunnel_guard(user);
  if (!guard) return;
  clean_up_unguarded_tunnel();
  forget_ended_guard(user, *guard);
}

}  // namespace hl
