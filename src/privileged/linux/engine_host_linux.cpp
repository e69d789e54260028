#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/engine_lookup.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/linux/engine_processes.h"
#include "privileged/linux/helper_isolation.h"
#include "privileged/linux/run_root.h"
#include "privileged/linux/user_groups.h"

namespace hl {
namespace {

// Through syscall(): Debian's glibc 2.36 declares these without C linkage for C++.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
int signal_pidfd(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

// Set once the helper has tied itself to its client (prepare_helper_process), which is its parent.
bool g_ends_with_parent = false;
pid_t g_client = 0;

// The parent-death signal is cleared whenever the file-system identity changes, so it is set again
// after every switch. A parent that ended in between is seen on the channel, which it held.
void keep_ending_with_parent() {
  if (g_ends_with_parent) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Switches the file-system identity to the user for the lifetime of the object (one thread: the
// helper's), its groups included: root's would open to the user what only root's group may reach.
// Root keeps its identity when it is the user itself.
class UserFileRights {
 public:
  explicit UserFileRights(const HelperUser& user) : active_(user.uid != 0 && ::geteuid() == 0) {
    if (!active_) return;
    old_groups_.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    old_groups_.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(old_groups_.size()), old_groups_.data()), 0)));
    const auto groups = user_groups(user);
    ::setgroups(groups.size(), groups.data());
    old_gid_ = ::setfsgid(static_cast<gid_t>(user.gid));
    old_uid_ = ::setfsuid(static_cast<uid_t>(user.uid));
  }
  ~UserFileRights() {
    if (!active_) return;
    ::setfsuid(static_cast<uid_t>(old_uid_));
    ::setfsgid(static_cast<gid_t>(old_gid_));
    ::setgroups(old_groups_.size(), old_groups_.data());
    keep_ending_with_parent();
  }
  UserFileRights(const UserFileRights&) = delete;
  UserFileRights& operator=(const UserFileRights&) = delete;

 private:
  bool active_;
  int old_uid_ = 0;
  int old_gid_ = 0;
  std::vector<gid_t> old_groups_;
};

// Holds the lock of the open run folder until it is closed: a start making the folder over to its
// engine and the guard of the engine before clearing it take turns.
void hold_run_folder(int folder) {
  while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
  }
}

Status write_new_file(int dir, std::string_view name, std::string_view content, uid_t uid,
                      gid_t gid, mode_t mode = 0600) {
  const std::string file(name);
  if (::unlinkat(dir, file.c_str(), 0) != 0 && errno != ENOENT) {
    return AppError::io("could not replace " + file + ": " + describe_errno(errno));
  }
  UniqueFd fd(
      ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return AppError::io("could not create " + file + ": " + describe_errno(errno));
  if (::fchown(fd.get(), uid, gid) != 0 || ::fchmod(fd.get(), mode) != 0) {
    return AppError::io("could not secure " + file + ": " + describe_errno(errno));
  }
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io("could not write " + file + ": " + describe_errno(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Whether `gid` is the user's alone: nobody else has it as primary group or is listed in it.
bool group_is_private(gid_t gid, const HelperUser& user) {
  const group* entry = ::getgrgid(gid);
  if (entry == nullptr) return false;
  const passwd* own = ::getpwuid(static_cast<uid_t>(user.uid));
  if (own == nullptr) return false;
  const std::string name = own->pw_name;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  bool alone = true;
  ::setpwent();
  while (const passwd* account = ::getpwent()) {
    if (account->pw_gid == gid && account->pw_uid != static_cast<uid_t>(user.uid)) alone = false;
  }
  ::endpwent();
  return alone;
}

// What the user gets of one of root's files in its run folder, and root keeps: the engine's output
// is read, the folder is only passed through (its names, sizes and times stay root's).
struct UserAccess {
  std::uint16_t root;
  std::uint16_t user;
};
constexpr UserAccess kUserReads{6, 4};
constexpr UserAccess kUserPasses{7, 1};

// Lets the user alone have `access` to the open file or folder, which root owns with the mode
// `access.root` alone: through an access-list entry for the user where the file system keeps them,
// else through the user's primary group when that group is the user's alone. Otherwise it stays
// root's alone (the client then cannot follow the engine's output). A primary group shared by many
// users would show every one of them the engine's log.
Status let_user_in(int fd, const HelperUser& user, UserAccess access) {
  if (user.uid == 0) return {};
  // The system's access-list format: a version, then (tag, permissions, id) entries in tag order.
  struct [[gnu::packed]] Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  struct [[gnu::packed]] {
    std::uint32_t version = 2;
    Entry entries[5];
  } list;
  constexpr std::uint32_t kNone = 0xffffffffu;
  list.entries[0] = {0x01, access.root, kNone};     // owner
  list.entries[1] = {0x02, access.user, user.uid};  // the user
  list.entries[2] = {0x04, 0, kNone};               // owning group: nothing
  list.entries[3] = {0x10, access.user, kNone};     // mask: the user's at most
  list.entries[4] = {0x20, 0, kNone};               // others: nothing
  if (::fsetxattr(fd, "system.posix_acl_access", &list, sizeof list, 0) == 0) return {};
  if (errno != ENOTSUP && errno != EOPNOTSUPP) {
    return AppError::io("could not let the user in: " + describe_errno(errno));
  }
  const auto gid = static_cast<gid_t>(user.gid);
  if (!group_is_private(gid, user)) return {};
  if (::fchown(fd, 0, gid) != 0 ||
      ::fchmod(fd, static_cast<mode_t>((access.root << 6) | (access.user << 3))) != 0) {
    return AppError::io("could not let the user in: " + describe_errno(errno));
  }
  return {};
}

// The user's run folder, root's: the user passes through to the files it may read, and nobody
// else sees what is in it.
Result<UniqueFd> open_run_folder(const HelperUser& user) {
  // The parent first: the user's folder is safe only inside a folder that only root can change.
  HL_TRY_VOID(open_helper_run_root());
  HL_TRY(UniqueFd folder, ensure_root_folder(run_folder_path(user).string(), 0700));
  HL_TRY_VOID(let_user_in(folder.get(), user, kUserPasses));
  return folder;
}

// Everything the child needs, built before fork so that the child only makes system calls.
struct ExecPlan {
  std::string path;
  std::vector<std::string> arg_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  UniqueFd folder;
  UniqueFd null_device;
  UniqueFd credentials;  // the read end of a pipe holding them, its write end closed
};

// The descriptor the engine finds its credentials at (engine_credentials_argument).
constexpr int kCredentialsFd = 3;

Result<ExecPlan> make_plan(const std::filesystem::path& engine,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& working_folder,
                           const std::optional<std::string>& credentials) {
  ExecPlan plan;
  plan.path = engine.string();
  plan.arg_storage.push_back(plan.path);
  plan.arg_storage.insert(plan.arg_storage.end(), args.begin(), args.end());
  for (auto& a : plan.arg_storage)
    plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  plan.env_storage = {"PATH=" + helper_child_path(), "LC_ALL=C"};
  for (auto& e : plan.env_storage)
    plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.folder.reset(::open(working_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!plan.folder.valid()) {
    return AppError::io("could not open " + working_folder.string() + ": " + describe_errno(errno));
  }
  plan.null_device.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!plan.null_device.valid())
    return AppError::io("could not open /dev/null: " + describe_errno(errno));
  if (credentials) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return AppError::io("could not hand over the credentials: " + describe_errno(errno));
    }
    plan.credentials.reset(fds[0]);
    UniqueFd write_end(fds[1]);
    // They fit the pipe whole (kMaxCredentialsBytes is its size), so this never waits for a reader.
    std::string_view rest = *credentials;
    ::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(rest.size()));
    while (!rest.empty()) {
      const ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return AppError::io("could not hand over the credentials: " + describe_errno(errno));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::fcntl(plan.credentials.get(), F_SETFL, 0);  // the engine reads them blocking
  }
  return plan;
}

// In the child after fork: only async-signal-safe calls. Never returns. `parent`, when given, is
// the helper: the child is killed when the helper ends, and gives up if that has happened already.
[[noreturn]] void exec_child(const ExecPlan& plan, int out, int err, int report, pid_t parent = 0) {
  if (parent != 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec (the helper ignores some); the engine expects the
  // defaults.
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
  }
  // Its files stop growing at the bound: a write past it fails instead of ending the engine.
  const rlimit file_size{kMaxEngineFileBytes, kMaxEngineFileBytes};
  ::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  const int null_fd = plan.null_device.get();
  const int credentials = plan.credentials.get();
  // The report moves out of the way of the credentials' descriptor first.
  if (credentials >= 0) report = ::fcntl(report, F_DUPFD_CLOEXEC, kCredentialsFd + 1);
  if (report < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out < 0 ? null_fd : out, 1) < 0 ||
      ::dup2(err < 0 ? null_fd : err, 2) < 0 || ::fchdir(plan.folder.get()) != 0 ||
      (credentials >= 0 &&
       (::dup2(credentials, kCredentialsFd) < 0 || ::fcntl(kCredentialsFd, F_SETFD, 0) != 0))) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Nothing of the helper's leaks into the engine: every other descriptor closes on exec.
  const unsigned first = credentials >= 0 ? kCredentialsFd + 1 : 3U;
  if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = static_cast<int>(first); fd < 65536; ++fd)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0;
}

AppError start_failed(const std::string& path, int error) {
  return AppError::command("could not start " + path + ": " + describe_errno(error));
}

// Reads the exec report: none when exec succeeded (the pipe closed empty), else the errno.
std::optional<int> read_exec_report(int fd) {
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &error, sizeof error);
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(sizeof error)) return error;
    return std::nullopt;
  }
}

pid_t wait_child(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct RecordedEngine {
  EngineRecord record;
  UniqueFd pidfd;  // pins the very process that was recorded
};

// Where the guard of the user's engine is recorded.
constexpr std::string_view kRunGuardRecord = "guard";

// The process recorded for the user in `record_name`, while that very process still runs.
std::optional<RecordedEngine> recorded_process(const HelperUser& user,
                                               std::string_view record_name) {
  const auto record = parse_engine_record(
      read_small_file((run_folder_path(user) / std::string(record_name)).string()));
  if (!record || record->pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  const auto pid = static_cast<pid_t>(record->pid);
  RecordedEngine engine{*record, UniqueFd(open_pidfd(pid))};
  // Opened first, compared after: a process that took the PID over has another start time, and
  // once the times match the pidfd can only name the recorded engine.
  if (!engine.pidfd.valid() || process_start_time(pid) != record->started) return std::nullopt;
  return engine;
}

std::optional<RecordedEngine> recorded_engine(const HelperUser& user) {
  return recorded_process(user, kRunRecord);
}

// Whether the user could see the process: it exists, has not ended, and (with /proc mounted to hide
// other users' processes) shows to the user at all. Asked in a child that has become the user,
// since root sees every process whatever the mount says.
bool process_visible_to(const HelperUser& user, pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto groups = user_groups(user);
  const pid_t child = ::fork();
  if (child < 0) return true;  // cannot tell: say no more than "not an engine"
  if (child == 0) {
    if (user.uid != 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                          ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                          ::setresuid(user.uid, user.uid, user.uid) != 0)) {
      ::_exit(2);
    }
    const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(1);
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    // The state follows the last ')': a process that has ended but was not reaped is gone.
    for (ssize_t i = n - 1; i > 0; --i) {
      if (text[i] == ')') ::_exit(i + 2 < n && (text[i + 2] == 'Z' || text[i + 2] == 'X') ? 1 : 0);
    }
    ::_exit(1);
  }
  int status = 0;
  wait_child(child, status);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// The label "remote-random-hostname" puts in front of a name, as the engine draws it: six random
// bytes in hex. Empty when the system gives no random bytes.
std::string random_host_label() {
  unsigned char bytes[6];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string label;
  for (const unsigned char byte : bytes) {
    label += kHex[byte >> 4];
    label += kHex[byte & 0xf];
  }
  return label;
}

// In the child of one lookup, as the user: writes each address of `name` to `out`, one a line.
[[noreturn]] void look_up_in_child(const std::string& name, RemoteFamily family, int out) {
  addrinfo hints{};
  hints.ai_family = family == RemoteFamily::IPv4   ? AF_INET
                    : family == RemoteFamily::IPv6 ? AF_INET6
                                                   : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  hints.ai_flags = AI_ADDRCONFIG;  // only families this machine can reach
  addrinfo* list = nullptr;
  std::string text;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      char address[INET6_ADDRSTRLEN] = {};
      const void* bytes =
          entry->ai_family == AF_INET
              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
          : entry->ai_family == AF_INET6
              ? static_cast<const void*>(
                    &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr)
              : nullptr;
      if (bytes == nullptr ||
          ::inet_ntop(entry->ai_family, bytes, address, sizeof address) == nullptr) {
        continue;
      }
      text += address;
      text += '\n';
    }
    ::freeaddrinfo(list);
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(out, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::_exit(0);
}

// The addresses a lookup's child wrote, each read back as an address: nothing else passes.
std::vector<std::string> addresses_in(std::string_view text) {
  std::vector<std::string> addresses;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;  // cut off at the limit
    const std::string line(text.substr(0, end));
    text.remove_prefix(end + 1);
    const int family = line.find(':') == std::string::npos ? AF_INET : AF_INET6;
    unsigned char bytes[sizeof(in6_addr)];
    char again[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(family, line.c_str(), bytes) == 1 &&
        ::inet_ntop(family, bytes, again, sizeof again) != nullptr) {
      addresses.emplace_back(again);
    }
  }
  return addresses;
}

}  // namespace

std::vector<std::vector<std::string>> look_up_remotes(const HelperUser& user,
                                                      const std::vector<RemoteLookup>& lookups,
                                                      std::chrono::milliseconds limit) {
  std::vector<std::vector<std::string>> found(lookups.size());
  struct Lookup {
    std::size_t index = 0;
    pid_t pid = -1;
    UniqueFd out;
    std::string text;
  };
  std::vector<Lookup> running;
  const auto groups = user_groups(user);
  const pid_t helper = ::getpid();
  std::string label;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    std::string name = lookups[i].name;
    if (lookups[i].random_label) {
      if (label.empty()) label = random_host_label();
      if (label.empty()) continue;
      name = label + "." + name;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) continue;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) continue;
    if (child == 0) {
      // Keeps nothing of the helper's but the channel back, becomes the user, and ends with the
      // helper (set last: a change of identity clears it).
      if (::dup2(write_end.get(), 3) < 0 || ::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        ::_exit(1);
      }
      if (user.uid != 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                            ::setresgid(user.gid, user.gid, user.gid) != 0 ||
                            ::setresuid(user.uid, user.uid, user.uid) != 0)) {
        ::_exit(1);
      }
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != helper) ::_exit(1);
      look_up_in_child(name, lookups[i].family, 3);
    }
    running.push_back({i, child, std::move(read_end), {}});
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pollfd> waits;
    std::vector<Lookup*> owners;
    for (Lookup& lookup : running) {
      if (!lookup.out.valid()) continue;
      waits.push_back({lookup.out.get(), POLLIN, 0});
      owners.push_back(&lookup);
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (waits.empty() || left.count() <= 0) break;
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t k = 0; ready > 0 && k < waits.size(); ++k) {
      if (waits[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(waits[k].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        found[owners[k]->index] = addresses_in(owners[k]->text);
        owners[k]->out.reset();
        continue;
      }
      // A child's answer is a few addresses: anything far longer is cut where it goes too far.
      if (owners[k]->text.size() < 64 * 1024) {
        owners[k]->text.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  // Past the limit: what has not answered is given up.
  for (const Lookup& lookup : running) {
    if (lookup.out.valid()) ::kill(lookup.pid, SIGKILL);
    int status = 0;
    wait_child(lookup.pid, status);
  }
  return found;
}

bool prepare_helper_process() {
  const std::vector<std::string> notes = isolate_helper_process();
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  for (const std::string& note : notes) {
    std::fputs(("harrowlyne helper " + note + "\n").c_str(), stderr);
  }
  // The helper ends with its client. The parent-death signal serves a root client; the kernel sends
  // it with the dying parent's rights, so an ordinary user's client is seen to end by its channel
  // instead (and, before it connects, by the endpoint's watch of the parent). The parent is read
  // before and after, so one that ended in between (the helper then belongs to another process)
  // is not missed.
  const pid_t parent = ::getppid();
  if (parent <= 1 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  g_ends_with_parent = true;
  g_client = parent;
  return ::getppid() == parent;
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

Result<std::string> read_user_file(const std::filesystem::path& path, const HelperUser& user,
                                   std::size_t max_bytes) {
  UniqueFd fd;
  {
    UserFileRights rights(user);
    fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (!fd.valid()) {
    if (errno == ELOOP) return AppError::io("it is a symbolic link");
    return AppError::io(describe_errno(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AppError::io(describe_errno(errno));
  if (!S_ISREG(st.st_mode)) return AppError::io("it is not a regular file");
  if (st.st_uid != static_cast<uid_t>(user.uid)) return AppError::io("it is not owned by the user");
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io(describe_errno(errno));
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
    if (content.size() > max_bytes) {
      return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  return content;
}

void with_user_file_rights(const HelperUser& user, const std::function<void()>& work) {
  UserFileRights rights(user);
  work();
}

std::filesystem::path run_folder_path(const HelperUser& user) {
  return std::filesystem::path(kHelperRunRoot) / std::to_string(user.uid);
}

Result<std::filesystem::path> prepare_run_folder(const HelperUser& user, std::string_view profile) {
  HL_TRY(UniqueFd folder, open_run_folder(user));
  // The engine before has ended; from here the folder is the next one's, and the guard of the one
  // before, clearing the folder late, must find it so.
  hold_run_folder(folder.get());
  if (::unlinkat(folder.get(), std::string(kRunRecord).c_str(), 0) != 0 && errno != ENOENT) {
    return AppError::io("could not remove " + std::string(kRunRecord) + ": " +
                        describe_errno(errno));
  }
  HL_TRY_VOID(write_new_file(folder.get(), kRunProfile, profile, 0, 0));
  // Left by an earlier version, which kept a copy.
  if (::unlinkat(folder.get(), std::string(kRunAuth).c_str(), 0) != 0 && errno != ENOENT) {
    return AppError::io("could not remove " + std::string(kRunAuth) + ": " + describe_errno(errno));
  }
  // The engine keeps an existing file's owner, mode and access list, so the user (and only the
  // user) can read what it writes here. Root stays the owner: a file the user could write would
  // let the user fill the machine's /run.
  for (const std::string_view name : {kRunLog, kRunPid, kRunStatus}) {
    HL_TRY_VOID(write_new_file(folder.get(), name, "", 0, 0));
    UniqueFd file(
        ::openat(folder.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
      return AppError::io("could not open " + std::string(name) + ": " + describe_errno(errno));
    }
    HL_TRY_VOID(let_user_in(file.get(), user, kUserReads));
  }
  return run_folder_path(user);
}

std::string engine_credentials_argument(const std::filesystem::path& /*run_folder*/) {
  return "/proc/self/fd/" + std::to_string(kCredentialsFd);
}

void remove_run_credentials(const HelperUser& user) {
  ::unlink((run_folder_path(user) / std::string(kRunAuth)).c_str());
}

Result<std::uint32_t> start_engine_detached(
    const std::filesystem::path& engine, const std::vector<std::string>& args,
    const std::filesystem::path& working_folder, const std::optional<std::string>& credentials,
    const std::function<void(std::uint32_t)>& before_release) {
  HL_TRY(const ExecPlan plan, make_plan(engine, args, working_folder, credentials));
  int report[2];
  int pid_pipe[2];
  int release[2];
  if (!make_pipe(report)) return start_failed(plan.path, errno);
  UniqueFd report_read(report[0]), report_write(report[1]);
  if (!make_pipe(pid_pipe)) return start_failed(plan.path, errno);
  UniqueFd pid_read(pid_pipe[0]), pid_write(pid_pipe[1]);
  if (!make_pipe(release)) return start_failed(plan.path, errno);
  UniqueFd release_read(release[0]), release_write(release[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return start_failed(plan.path, errno);
  if (middle == 0) {
    // The middle process: a new session, the engine as its child, then it ends so that the engine
    // is nobody's child but the system's. It waits for the helper's release first, so the engine's
    // PID stays valid until the helper holds a pidfd for it.
    ::setsid();
    // Keep only this side's ends: a read end whose write end stays open here would never see EOF.
    ::close(release_write.get());
    ::close(pid_read.get());
    ::close(report_read.get());
    const pid_t engine_pid = ::fork();
    if (engine_pid == 0) exec_child(plan, -1, -1, report_write.get());
    ::close(report_write.get());
    const std::int64_t value = engine_pid;
    (void)!::write(pid_write.get(), &value, sizeof value);
    // The helper's byte says the engine is recorded and followed. A helper that ended before it
    // (killed) would leave an engine that no stop could find: it goes with the helper.
    char byte;
    ssize_t released;
    while ((released = ::read(release_read.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    if (released != 1 && engine_pid > 0) {
      ::kill(engine_pid, SIGKILL);
      while (::waitpid(engine_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::_exit(1);
    }
    ::_exit(engine_pid > 0 ? 0 : 1);
  }
  report_write.reset();
  pid_write.reset();
  release_read.reset();
  // Tells the middle process whether the engine stays, then reaps it: on every path, so that no
  // engine this start gave up on outlives it.
  const auto settle = [&](bool keep) {
    if (keep) {
      const char byte = 1;
      (void)!::write(release_write.get(), &byte, 1);
    }
    release_write.reset();
    int status = 0;
    wait_child(middle, status);
  };
  std::int64_t engine_pid = -1;
  ssize_t got;
  do {
    got = ::read(pid_read.get(), &engine_pid, sizeof engine_pid);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof engine_pid) || engine_pid <= 0) {
    settle(false);
    return start_failed(plan.path, EAGAIN);
  }
  // The middle process has not reaped the engine yet, so the PID is still the engine's.
  const UniqueFd pidfd(open_pidfd(static_cast<pid_t>(engine_pid)));
  if (const auto error = read_exec_report(report_read.get())) {
    settle(false);
    return start_failed(plan.path, *error);
  }
  const auto pid = static_cast<std::uint32_t>(engine_pid);
  // What later stops go by: this PID, and the start time that no later owner of the PID shares.
  // Read while the pidfd pins the engine, so the time is the engine's.
  const auto started = process_start_time(static_cast<pid_t>(engine_pid));
  if (!pidfd.valid() || !started || signal_pidfd(pidfd.get(), 0) != 0) {
    settle(false);
    return start_failed(plan.path, ESRCH);
  }
  // An engine nobody recorded could be stopped by nobody and would escape the one-engine limit:
  // it does not outlive a failed record.
  if (auto recorded = write_new_file(plan.folder.get(), kRunRecord,
                                     format_engine_record({pid, *started}), 0, 0);
      !recorded.ok()) {
    settle(false);
    return recorded.error();
  }
  // The PID file names the engine from here on, before the engine writes it itself: a client
  // that ends now, and the next one's disconnect, find the engine to stop.
  if (UniqueFd file(::openat(plan.folder.get(), std::string(kRunPid).c_str(),
                             O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
      file.valid()) {
    const std::string text = std::to_string(pid) + "\n";
    (void)!::write(file.get(), text.data(), text.size());
  }
  if (before_release) before_release(pid);
  settle(true);
  return pid;
}

Result<WaitedEngineRun> run_engine_waited(const std::filesystem::path& engine,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& working_folder,
                                          const std::optional<std::string>& credentials,
                                          std::chrono::milliseconds limit, ipc::PipeHandle client) {
  HL_TRY(const ExecPlan plan, make_plan(engine, args, working_folder, credentials));
  int report[2];
  int out[2];
  int err[2];
  if (!make_pipe(report)) return start_failed(plan.path, errno);
  UniqueFd report_read(report[0]), report_write(report[1]);
  if (!make_pipe(out)) return start_failed(plan.path, errno);
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (!make_pipe(err)) return start_failed(plan.path, errno);
  UniqueFd err_read(err[0]), err_write(err[1]);

  const pid_t helper = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return start_failed(plan.path, errno);
  if (child == 0) exec_child(plan, out_write.get(), err_write.get(), report_write.get(), helper);
  report_write.reset();
  out_write.reset();
  err_write.reset();
  if (const auto error = read_exec_report(report_read.get())) {
    int status = 0;
    wait_child(child, status);
    return start_failed(plan.path, *error);
  }

  WaitedEngineRun run;
  std::string out_bytes;
  std::string err_bytes;
  // The run ends when the engine ends, not when its streams close (it may hand them to its log).
  // The client's channel is watched for its end only: a request it sends meanwhile waits.
  const UniqueFd ended(open_pidfd(child));
  pollfd watched[4] = {{out_read.get(), POLLIN, 0},
                       {err_read.get(), POLLIN, 0},
                       {ended.get(), POLLIN, 0},
                       {client, POLLRDHUP, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  char chunk[16384];
  const auto drain = [&](bool block) {
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || (block && watched[i].revents == 0)) continue;
      for (;;) {
        pollfd one{watched[i].fd, POLLIN, 0};
        if (!block && ::poll(&one, 1, 0) <= 0) break;
        const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          watched[i].fd = -1;
          break;
        }
        keep_captured(*sinks[i], std::string_view(chunk, static_cast<std::size_t>(n)));
        if (block) break;
      }
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = left.count() <= 0
                          ? 0
                          : ::poll(watched, client < 0 ? 3 : 4,
                                   static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (watched[2].revents & POLLIN) != 0) {
      drain(false);  // what it wrote before it ended
      break;
    }
    if (ready <= 0 || (watched[3].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Too long, or nobody is waiting for the answer any more: the engine goes.
      run.client_left = ready > 0;
      if (!run.client_left) {
        run.wait_failure = waited_run_too_long(plan.path, limit);
      }
      ::kill(child, SIGKILL);
      break;
    }
    drain(true);
  }
  run.out = decode_utf8_lossy(out_bytes);
  run.err = decode_utf8_lossy(err_bytes);
  int status = 0;
  if (wait_child(child, status) < 0) {
    run.exit_code = -1;
    run.wait_failure = "could not wait for " + plan.path + ": " + describe_errno(errno);
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exit_code = 128 + WTERMSIG(status);
  }
  return run;
}

namespace {

// Whether the process of `pidfd` ends within `limit`.
bool ended_within(int pidfd, std::chrono::milliseconds limit) {
  pollfd entry{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Result<EngineStop> stop_user_engine(const HelperUser& user, std::uint32_t pid, bool force) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  // Above the largest PID the system hands out no process can exist.
  if (pid > static_cast<std::uint32_t>(INT32_MAX)) return EngineStop::NoSuchProcess;
  if (auto engine = recorded_engine(user); engine && engine->record.pid == pid) {
    if (signal_pidfd(engine->pidfd.get(), force ? SIGKILL : SIGTERM) != 0 && errno != ESRCH) {
      return AppError::command("could not stop PID " + std::to_string(pid) + ": error " +
                               std::to_string(errno));
    }
    // Its files go once it has: an engine still ending may yet write to them, or make them anew.
    (void)ended_within(engine->pidfd.get(), kGentleStopLimit);
    return EngineStop::Stopped;
  }
  return process_visible_to(user, static_cast<pid_t>(pid)) ? EngineStop::NotAnEngine
                                                           : EngineStop::NoSuchProcess;
}

Status end_user_engine(const HelperUser& user) {
  auto engine = recorded_engine(user);
  if (!engine) return {};
  signal_pidfd(engine->pidfd.get(), SIGTERM);
  if (ended_within(engine->pidfd.get(), kGentleStopLimit)) return {};
  signal_pidfd(engine->pidfd.get(), SIGKILL);
  if (ended_within(engine->pidfd.get(), kGentleStopLimit)) return {};
  return AppError::command("could not stop PID " + std::to_string(engine->record.pid) +
                           ", the engine started earlier");
}

void remove_run_files(const HelperUser& user) {
  const auto folder = run_folder_path(user);
  for (const std::string_view name : {kRunProfile, kRunAuth, kRunLog, kRunPid, kRunStatus}) {
    ::unlink((folder / std::string(name)).c_str());
  }
}

namespace {

// The most run folders a start looks through: the helper makes one for each user who has
// connected since the machine started.
constexpr int kMaxRunFolders = 4096;

// Whether the open folder is one of the helper's: root's, a folder, and written by root alone.
bool root_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the engine recorded in the open run folder still runs: the very process recorded, not
// one that took its PID over, and not one that has ended unreaped.
bool recorded_engine_runs_in(int folder) {
  const UniqueFd file(::openat(folder, std::string(kRunRecord).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
    return false;
  }
  char text[64];
  const ssize_t n = ::read(file.get(), text, sizeof text);
  if (n <= 0) return false;
  const auto record = parse_engine_record(std::string_view(text, static_cast<std::size_t>(n)));
  if (!record || record->pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  const auto pid = static_cast<pid_t>(record->pid);
  const UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.valid() || process_start_time(pid) != record->started) return false;
  pollfd ended{pidfd.get(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

}  // namespace

bool another_users_engine_runs(const HelperUser& user) {
  auto root = open_helper_run_root();
  if (!root.ok()) return false;
  // A listing of its own: the folder's descriptor keeps its own place.
  UniqueFd listed(::openat(root->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
  if (listing == nullptr) return false;
  (void)listed.release();  // the listing's now
  const std::string own = std::to_string(user.uid);
  bool found = false;
  for (int left = kMaxRunFolders; !found && left > 0; --left) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    // The run folders are named by the user's number; the socket and the DNS files beside them
    // are not.
    if (name.empty() || name == own ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const UniqueFd folder(
        ::openat(root->get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    found = folder.valid() && root_folder(folder.get()) && recorded_engine_runs_in(folder.get());
  }
  ::closedir(listing);
  return found;
}

struct EngineStartLock::Held {
  UniqueFd lock;
};

Result<EngineStartLock> lock_engine_starts() {
  HL_TRY(UniqueFd root, open_helper_run_root());
  HL_TRY(UniqueFd lock,
         lock_in_run_root(root.get(), "start-lock", "start lock", kEngineStartLockLimit));
  return EngineStartLock(new EngineStartLock::Held{std::move(lock)});
}

void EngineStartLock::LetGo::operator()(Held* held) const {
  // The lock is the open file's, which a process forked meanwhile (the engine's middle one)
  // shares until it ends: let go of it outright, not only of this descriptor.
  ::flock(held->lock.get(), LOCK_UN);
  delete held;
}

}  // namespace hl

namespace hl {

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold anything; the fields follow the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  return parse_u64(field);
}

std::optional<PinnedEngine> pin_recorded_engine(const HelperUser& user, std::uint32_t pid) {
  auto engine = recorded_engine(user);
  if (!engine || engine->record.pid != pid) return std::nullopt;
  return PinnedEngine{engine->record, std::move(engine->pidfd)};
}

void remove_ended_engine_files(const HelperUser& user, const EngineRecord& engine,
                               bool with_output) {
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  hold_run_folder(folder.get());
  // Only while the folder is still that engine's: a start that has taken it over since removed
  // the record first, under this lock.
  UniqueFd file(::openat(folder.get(), std::string(kRunRecord).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return;
  char text[64];
  const ssize_t n = ::read(file.get(), text, sizeof text);
  if (n <= 0 ||
      parse_engine_record(std::string_view(text, static_cast<std::size_t>(n))) != engine) {
    return;
  }
  ::unlinkat(folder.get(), std::string(kRunProfile).c_str(), 0);
  ::unlinkat(folder.get(), std::string(kRunAuth).c_str(), 0);
  if (!with_output) return;
  for (const std::string_view name : {kRunLog, kRunPid, kRunStatus, kRunRecord})
    ::unlinkat(folder.get(), std::string(name).c_str(), 0);
}

void record_tunnel_guard(const HelperUser& user, const EngineRecord& guard) {
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid()) {
    (void)write_new_file(folder.get(), kRunGuardRecord, format_engine_record(guard), 0, 0);
  }
}

UniqueFd recorded_guard_pidfd(const HelperUser& user) {
  auto guard = recorded_process(user, kRunGuardRecord);
  return guard ? std::move(guard->pidfd) : UniqueFd();
}

std::optional<EngineRecord> ended_tunnel_guard(const HelperUser& user) {
  const auto record = parse_engine_record(
      read_small_file((run_folder_path(user) / std::string(kRunGuardRecord)).string()));
  if (!record || record->pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  const auto pid = static_cast<pid_t>(record->pid);
  const UniqueFd pidfd(open_pidfd(pid));
  // Gone, its PID another process's by now, or ended and not yet reaped (its pidfd reads).
  pollfd ended{pidfd.get(), POLLIN, 0};
  if (pidfd.valid() && process_start_time(pid) == record->started && ::poll(&ended, 1, 0) == 0) {
    return std::nullopt;
  }
  return record;
}

void forget_ended_guard(const HelperUser& user, const EngineRecord& guard) {
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  hold_run_folder(folder.get());
  if (recorded_engine(user)) return;
  UniqueFd file(::openat(folder.get(), std::string(kRunGuardRecord).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return;
  char text[64];
  const ssize_t n = ::read(file.get(), text, sizeof text);
  if (n > 0 && parse_engine_record(std::string_view(text, static_cast<std::size_t>(n))) == guard) {
    ::unlinkat(folder.get(), std::string(kRunGuardRecord).c_str(), 0);
  }
}

void record_dns_guard_state(const HelperUser& user, const DnsGuardState& state) {
  auto root = open_helper_run_root();
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok() || !folder.valid()) return;
  // Drafted in root's folder, which the user cannot list: the user's folder only ever holds the
  // whole record.
  const std::string name(kDnsGuardStateFile);
  const std::string draft = name + "-" + std::to_string(user.uid) + ".new";
  const int drafts = root->get();
  bool ready = write_new_file(drafts, draft, format_dns_guard_state(state), 0, 0).ok();
  if (ready) {
    const UniqueFd file(::openat(drafts, draft.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ready = file.valid() && let_user_in(file.get(), user, kUserReads).ok();
  }
  if (!ready || ::renameat(drafts, draft.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(drafts, draft.c_str(), 0);
  }
}

void forget_dns_guard_state(const HelperUser& user, const EngineRecord& guard) {
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  const std::string name(kDnsGuardStateFile);
  UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return;
  char text[4096];
  const ssize_t n = ::read(file.get(), text, sizeof text);
  if (n <= 0) return;
  const auto state = parse_dns_guard_state(std::string_view(text, static_cast<std::size_t>(n)));
  // The next tunnel's guard may have recorded its own by now.
  if (state && state->guard_pid == guard.pid && state->guard_start == guard.started) {
    ::unlinkat(folder.get(), name.c_str(), 0);
  }
}

}  // namespace hl
