#include "privileged/windows/engine_host_windows.h"

#include <sddl.h>

#include "platform/windows/known_folders.h"
#include "privileged/ipc/windows/user_identity.h"
#include "privileged/windows/engine_records.h"

namespace hl {
namespace {

// Administrators' folder for the helper's run folders, under the program-data folder.
constexpr std::wstring_view kRunRootName = L"Harrowlyne";

std::wstring sid_string(const ipc::UserSid& sid) {
  win32::LocalMemory<wchar_t> text;
  if (!::ConvertSidToStringSidW(const_cast<BYTE*>(sid.bytes().data()), text.out())) return L"";
  return text.get();
}

// The user may read (a folder: list and read what is inside).
std::wstring reader_entry(const std::wstring& sid, bool folder) {
  return L"(A;" + std::wstring(folder ? L"OICI" : L"") + L";FRFX;;;" + sid + L")";
}

// Signed-in users may pass through to a known name inside, not list the folder.
constexpr std::wstring_view kPassThrough = L"(A;;FX;;;AU)";

// What the engine of a run folder has there besides its record, the credentials copy among them.
constexpr std::string_view kEngineFiles[] = {kRunProfile, kRunAuth, kRunLog, kRunPid, kRunStatus};

// The file whose lock a run folder's changes of hands are made under (RunFolderHold).
constexpr std::string_view kRunFolderLock = "lock";

// The run folder's lock, held while a start takes the folder over (the record goes first) and
// while a stop clears its ended engine's files. Without it the stop could find the record still
// its engine's, and then remove what the next start wrote in the meantime. The helpers of her
// sessions are processes apart, so the lock is the system's, on a file only the administrators
// may open: a user who could take it would hold her helpers' starts and stops for ever.
class RunFolderHold {
 public:
  explicit RunFolderHold(const std::filesystem::path& folder)
      : file_(open_admin_file(folder / std::string(kRunFolderLock))) {
    OVERLAPPED at_start{};
    held_ = file_.valid() && ::LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at_start);
  }
  ~RunFolderHold() {
    // Let go now: one left to the handle's close goes only when the system gets round to it.
    OVERLAPPED at_start{};
    if (held_) ::UnlockFileEx(file_.get(), 0, 1, 0, &at_start);
  }
  RunFolderHold(const RunFolderHold&) = delete;
  RunFolderHold& operator=(const RunFolderHold&) = delete;
  bool held() const { return held_; }

 private:
  win32::Handle file_;
  bool held_ = false;
};

// The record as written, whether its engine still runs or not; never read through a link.
std::optional<EngineRecord> read_engine_record(const std::filesystem::path& folder) {
  const auto path = folder / std::string(kRunRecord);
  const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return std::nullopt;
  }
  char text[64];
  DWORD got = 0;
  if (!::ReadFile(file.get(), text, sizeof text, &got, nullptr)) return std::nullopt;
  return parse_engine_record(std::string_view(text, got));
}

void remove_engine_files(const std::filesystem::path& folder) {
  for (const std::string_view name : kEngineFiles)
    ::DeleteFileW((folder / std::string(name)).c_str());
}

}  // namespace

std::optional<std::filesystem::path> trusted_run_folder(const HelperUser& user) {
  const std::filesystem::path folder = run_folder_path(user);
  if (!check_admin_folder(folder.parent_path()).ok() || !check_admin_folder(folder).ok()) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

bool has_ended(HANDLE process) {
  return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

std::optional<RecordedEngine> engine_recorded_in(const std::filesystem::path& folder) {
  const auto record = read_engine_record(folder);
  if (!record) return std::nullopt;
  RecordedEngine engine{
      *record, win32::Handle(::OpenProcess(
                   PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                   record->pid))};
  // Opened first, compared after: a process that took the PID over has another creation time,
  // and once the times match the handle can only name the recorded engine.
  if (!engine.process.valid() || has_ended(engine.process.get()) ||
      creation_time(engine.process.get()) != record->started) {
    return std::nullopt;
  }
  return engine;
}

std::filesystem::path run_folder_path(const HelperUser& /*user*/) {
  const auto data = known_folder(FOLDERID_ProgramData).value_or(L"C:\\ProgramData");
  const auto served = ipc::served_user_sid();
  return data / kRunRootName / (served ? sid_string(*served) : std::wstring(L"unknown"));
}

Status take_run_folder(const std::filesystem::path& folder, std::string_view profile,
                       const std::wstring& user_sid) {
  // The engine before has ended; from here the folder is the next one's. Its record goes before
  // any file is written, under the lock, so that the stop of the engine before, clearing that
  // engine's files late, finds the folder no longer its own and leaves what is written here.
  const RunFolderHold hold(folder);
  if (!hold.held()) {
    return AppError::io("could not lock the run folder: " + describe(::GetLastError()));
  }
  if (engine_recorded_in(folder)) return AppError::io("the engine started earlier still runs");
  // A copy of the credentials is written only with the engine's start (start_engine_detached).
  for (const std::string_view name : {kRunRecord, kRunAuth}) {
    const auto path = folder / std::string(name);
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return AppError::io("could not remove " + std::string(name) + ": " +
                          describe(::GetLastError()));
    }
  }
  HL_TRY_VOID(write_new_file(folder / std::string(kRunProfile), profile, L""));
  // The engine writes these; the user may read them, never change them.
  for (const std::string_view name : {kRunLog, kRunPid, kRunStatus}) {
    HL_TRY_VOID(write_new_file(folder / std::string(name), "", reader_entry(user_sid, false)));
  }
  return {};
}

Result<std::filesystem::path> prepare_run_folder(const HelperUser& user, std::string_view profile) {
  const auto served = ipc::served_user_sid();
  if (!served) return AppError::io("cannot read the user SID of the helper's client");
  const std::wstring sid = sid_string(*served);
  const std::filesystem::path folder = run_folder_path(user);
  // The parent first: the user's folder is safe only inside one only administrators can change.
  HL_TRY_VOID(ensure_admin_folder(folder.parent_path(), std::wstring(kPassThrough)));
  HL_TRY_VOID(ensure_admin_folder(folder, reader_entry(sid, true)));
  HL_TRY_VOID(take_run_folder(folder, profile, sid));
  return folder;
}

void remove_run_credentials(const HelperUser& user) {
  const auto path = run_folder_path(user) / std::string(kRunAuth);
  ::DeleteFileW(path.c_str());
}

bool user_engine_runs(const HelperUser& user) {
  const auto folder = trusted_run_folder(user);
  return folder && engine_recorded_in(*folder);
}

void remove_run_files(const HelperUser& user) {
  remove_engine_files(run_folder_path(user));
}

void remove_ended_engine_files(const std::filesystem::path& folder, const EngineRecord& engine) {
  const RunFolderHold hold(folder);
  // Only while the folder is still that engine's: a start that has taken it over since removed
  // the record first, under this lock.
  if (!hold.held() || read_engine_record(folder) != engine) return;
  remove_engine_files(folder);
  ::DeleteFileW((folder / std::string(kRunRecord)).c_str());
}

}  // namespace hl
