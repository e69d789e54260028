#include "privileged/windows/engine_host_windows.h"

#include <sddl.h>

#include "platform/windows/known_folders.h"
#include "privileged/ipc/windows/user_identity.h"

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
  const auto record = parse_engine_record(std::string_view(text, got));
  if (!record) return std::nullopt;
  RecordedEngine engine{
      record->pid, win32::Handle(::OpenProcess(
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

Result<std::filesystem::path> prepare_run_folder(const HelperUser& user, std::string_view profile) {
  const auto served = ipc::served_user_sid();
  if (!served) return AppError::io("cannot read the user SID of the helper's client");
  const std::wstring sid = sid_string(*served);
  const std::filesystem::path folder = run_folder_path(user);
  // The parent first: the user's folder is safe only inside one only administrators can change.
  HL_TRY_VOID(ensure_admin_folder(folder.parent_path(), std::wstring(kPassThrough)));
  HL_TRY_VOID(ensure_admin_folder(folder, reader_entry(sid, true)));
  if (engine_recorded_in(folder)) return AppError::io("the engine started earlier still runs");
  HL_TRY_VOID(write_new_file(folder / std::string(kRunProfile), profile, L""));
  // A copy is written only with the engine's start (start_engine_detached).
  const auto auth_path = folder / std::string(kRunAuth);
  if (!::DeleteFileW(auth_path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return AppError::io("could not remove " + std::string(kRunAuth) + ": " +
                        describe(::GetLastError()));
  }
  // The engine writes these; the user may read them, never change them.
  for (const std::string_view name : {kRunLog, kRunPid, kRunStatus}) {
    HL_TRY_VOID(write_new_file(folder / std::string(name), "", reader_entry(sid, false)));
  }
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
  const auto folder = run_folder_path(user);
  for (const std::string_view name : {kRunProfile, kRunAuth, kRunLog, kRunPid, kRunStatus}) {
    ::DeleteFileW((folder / std::string(name)).c_str());
  }
}

}  // namespace hl
