#include "privileged/linux/engine_host_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "privileged/linux/engine_processes.h"
#include "privileged/linux/run_root.h"

namespace hl {
namespace {

// The user's run folder, root's: the user passes through to the files it may read, and nobody
// else sees what is in it.
Result<UniqueFd> open_run_folder(const HelperUser& user) {
  // The parent first: the user's folder is safe only inside a folder that only root can change.
  HL_TRY_VOID(open_helper_run_root());
  HL_TRY(UniqueFd folder, ensure_root_folder(run_folder_path(user).string(), 0700));
  HL_TRY_VOID(let_user_in(folder.get(), user, kUserPasses));
  return folder;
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

// Where the guard of the user's engine is recorded.
constexpr std::string_view kRunGuardRecord = "guard";

}  // namespace

void hold_run_folder(int folder) {
  while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
  }
}

Status write_new_file(int dir, std::string_view name, std::string_view content, uid_t uid,
                      gid_t gid, mode_t mode) {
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

bool recorded_process_runs_in(int folder, std::string_view record_name) {
  const UniqueFd file(::openat(folder, std::string(record_name).c_str(),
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

std::filesystem::path run_folder_path(const HelperUser& user) {
  return std::filesystem::path(kHelperRunRoot) / std::to_string(user.uid);
}

Result<std::filesystem::path> prepare_run_folder(const HelperUser& user, std::string_view profile) {
  HL_TRY(UniqueFd folder, open_run_folder(user));
  // The engine before has ended; from here the folder is the next one's, and the guard of the one
  // before, clearing the folder late, must find it so.
  hold_run_folder(folder.get());
  if (recorded_process_runs_in(folder.get(), kRunRecord)) {
    return AppError::io("the engine started earlier still runs");
  }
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

void remove_run_credentials(const HelperUser& user) {
  ::unlink((run_folder_path(user) / std::string(kRunAuth)).c_str());
}

bool users_recorded_process_runs(const HelperUser& user, std::string_view record_name) {
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder.valid() && recorded_process_runs_in(folder.get(), record_name);
}

bool user_engine_runs(const HelperUser& user) {
  return users_recorded_process_runs(user, kRunRecord);
}

std::optional<EngineRecord> record_waited_run(const HelperUser& user, std::uint32_t pid) {
  const auto started = process_start_time(static_cast<pid_t>(pid));
  const UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!started || !folder.valid()) return std::nullopt;
  const EngineRecord run{pid, *started};
  hold_run_folder(folder.get());
  if (!write_new_file(folder.get(), kRunWaitedRecord, format_engine_record(run), 0, 0).ok()) {
    return std::nullopt;
  }
  return run;
}

void forget_waited_run(const HelperUser& user, const EngineRecord& run) {
  const UniqueFd folder = run_folder_held_while_it_records(user, kRunWaitedRecord, run);
  if (folder.valid()) ::unlinkat(folder.get(), std::string(kRunWaitedRecord).c_str(), 0);
}

void remove_run_files(const HelperUser& user) {
  const auto folder = run_folder_path(user);
  for (const std::string_view name : {kRunProfile, kRunAuth, kRunLog, kRunPid, kRunStatus}) {
    ::unlink((folder / std::string(name)).c_str());
  }
}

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

UniqueFd run_folder_held_while_it_records(const HelperUser& user, std::string_view record_name,
                                          const EngineRecord& process) {
  UniqueFd folder(
      ::open(run_folder_path(user).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return {};
  hold_run_folder(folder.get());
  UniqueFd file(::openat(folder.get(), std::string(record_name).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return {};
  char text[64];
  const ssize_t n = ::read(file.get(), text, sizeof text);
  if (n <= 0 ||
      parse_engine_record(std::string_view(text, static_cast<std::size_t>(n))) != process) {
    return {};
  }
  return folder;
}

void remove_ended_engine_files(const HelperUser& user, const EngineRecord& engine,
                               bool with_output) {
  // Only while the folder is still that engine's: a start that has taken it over since removed
  // the record first, under the folder's lock.
  const UniqueFd folder = run_folder_held_while_it_records(user, kRunRecord, engine);
  if (!folder.valid()) return;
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
