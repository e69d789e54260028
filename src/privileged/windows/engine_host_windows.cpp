#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "core/text.h"
#include "core/windows/win32.h"
#include "platform/command_line_quoting.h"
#include "platform/engine_lookup.h"
#include "platform/windows/engine_paths.h"
#include "platform/windows/known_folders.h"
#include "privileged/credentials_watch.h"
#include "privileged/engine_checks.h"
#include "privileged/engine_host.h"
#include "privileged/ipc/windows/user_identity.h"
#include "privileged/windows/engine_records.h"

namespace hl {
namespace {

// Administrators' folder for the helper's run folders, under the program-data folder.
constexpr std::wstring_view kRunRootName = L"Harrowlyne";

std::string describe(DWORD error) {
  return win32::error_message(error) + " (error " + std::to_string(error) + ")";
}

std::wstring sid_string(const ipc::UserSid& sid) {
  win32::LocalMemory<wchar_t> text;
  if (!::ConvertSidToStringSidW(const_cast<BYTE*>(sid.bytes().data()), text.out())) return L"";
  return text.get();
}

// A security descriptor made from its text form, released with LocalFree.
class Descriptor {
 public:
  explicit Descriptor(const std::wstring& sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ~Descriptor() { ::LocalFree(descriptor_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return descriptor_ ? &attributes_ : nullptr;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Owned by the administrators, changeable only by them and the system, with `extra` entries (what
// others may do) after theirs; a folder passes all of them on to what is made inside it.
std::wstring admin_descriptor(const std::wstring& extra, bool folder) {
  const std::wstring inherit = folder ? L"OICI" : L"";
  return L"O:BAD:P(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)" + extra;
}

// The user may read (a folder: list and read what is inside).
std::wstring reader_entry(const std::wstring& sid, bool folder) {
  return L"(A;" + std::wstring(folder ? L"OICI" : L"") + L";FRFX;;;" + sid + L")";
}

// Signed-in users may pass through to a known name inside, not list the folder.
constexpr std::wstring_view kPassThrough = L"(A;;FX;;;AU)";

// The owner of an open file or folder is the administrators' group or the system.
bool owned_by_administrators(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = owner != nullptr && (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                      ::IsWellKnownSid(owner, WinLocalSystemSid));
#ifdef HARROWLYNE_TEST_BUILD
  // Wine keeps no owners: every file there is the running user's, whatever was asked for. A test
  // build under Wine takes the helper's own account as the administrators.
  if (!trusted && owner != nullptr && win32::running_under_wine()) {
    const auto self = ipc::current_user_sid();
    trusted = self && ::IsValidSid(owner) && ::GetLengthSid(owner) == self->bytes().size() &&
              std::memcmp(owner, self->bytes().data(), self->bytes().size()) == 0;
  }
#endif
  ::LocalFree(descriptor);
  return trusted;
}

// Whether `path` is a folder of the administrators, not a link or junction.
Status check_admin_folder(const std::filesystem::path& path) {
  const win32::Handle folder(
      ::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) {
    return AppError::io("could not open " + win32::utf8(path.wstring()) + ": " +
                        describe(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return AppError::io(win32::utf8(path.wstring()) + " is not a plain folder");
  }
  if (!owned_by_administrators(folder.get())) {
    return AppError::io(win32::utf8(path.wstring()) + " is not owned by the administrators");
  }
  return {};
}

// Moves what stands at `path` aside, to a name of its own beside it ("<name>.untrusted-<hex>"),
// where its owner keeps it. `why` says what was wrong with it.
Status move_aside(const std::filesystem::path& path, const std::string& why) {
  std::array<std::uint8_t, 8> random{};
  ipc::fill_random(random.data(), random.size());
  std::wstring suffix = L".untrusted-";
  for (const std::uint8_t byte : random) {
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 15];
  }
  const std::filesystem::path aside = path.wstring() + suffix;
  // A link or junction is moved itself, never what it points at.
  if (!::MoveFileExW(path.c_str(), aside.c_str(), 0)) {
    return AppError::io(why + "; it could not be moved aside: " + describe(::GetLastError()));
  }
  return {};
}

// Makes `path` exist as a folder of the administrators, never through a link or junction. What
// stands there and is not such a folder (any user may make C:\ProgramData\Harrowlyne before the
// helper first runs, to keep every user from connecting) is moved aside and the folder made anew;
// when it cannot be, the reason is the failure.
Status ensure_admin_folder(const std::filesystem::path& path, const std::wstring& extra) {
  Descriptor descriptor(admin_descriptor(extra, true));
  // Twice at most: someone who makes it again at once is not outrun in a loop.
  for (int attempt = 0;; ++attempt) {
    if (::CreateDirectoryW(path.c_str(), descriptor.attributes())) return check_admin_folder(path);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return AppError::io("could not create " + win32::utf8(path.wstring()) + ": " +
                          describe(::GetLastError()));
    }
    Status trusted = check_admin_folder(path);
    if (trusted.ok() || attempt == 1) return trusted;
    HL_TRY_VOID(move_aside(path, trusted.error().text()));
  }
}

// The user's run folder when it and its parent are the administrators' (so that only they can
// have written a record there); none otherwise.
std::optional<std::filesystem::path> trusted_run_folder(const HelperUser& user) {
  const std::filesystem::path folder = run_folder_path(user);
  if (!check_admin_folder(folder.parent_path()).ok() || !check_admin_folder(folder).ok()) {
    return std::nullopt;
  }
  return folder;
}

Status write_new_file(const std::filesystem::path& path, std::string_view content,
                      const std::wstring& extra) {
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return AppError::io("could not replace " + win32::utf8(path.filename().wstring()) + ": " +
                        describe(::GetLastError()));
  }
  Descriptor descriptor(admin_descriptor(extra, false));
  const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, descriptor.attributes(),
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return AppError::io("could not create " + win32::utf8(path.filename().wstring()) + ": " +
                        describe(::GetLastError()));
  }
  DWORD written = 0;
  if (!content.empty() && (!::WriteFile(file.get(), content.data(),
                                        static_cast<DWORD>(content.size()), &written, nullptr) ||
                           written != content.size())) {
    return AppError::io("could not write " + win32::utf8(path.filename().wstring()) + ": " +
                        describe(::GetLastError()));
  }
  return {};
}

// The owner of an open file is the user the helper serves, whose unelevated client made the file.
bool owned_by_the_user(HANDLE handle) {
  const auto user = ipc::served_user_sid();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!user || ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                 nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool same = owner != nullptr && ::IsValidSid(owner) &&
                    ::GetLengthSid(owner) == user->bytes().size() &&
                    std::memcmp(owner, user->bytes().data(), user->bytes().size()) == 0;
  ::LocalFree(descriptor);
  return same;
}

// The engine's environment: the system's folders and nothing of the user's.
std::wstring engine_environment() {
  const std::wstring root = system_root_dir().wstring();
  std::wstring block;
  for (const std::wstring& entry :
       {L"PATH=" + win32::wide(helper_child_path()), L"SystemDrive=" + root.substr(0, 2),
        L"SystemRoot=" + root, L"windir=" + root}) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

std::wstring engine_command_text(const std::filesystem::path& engine,
                                 const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(win32::utf8(engine.wstring()));
  for (const std::string& arg : args)
    line += " " + quote_windows_argument(arg);
  return win32::wide(line);
}

AppError start_failed(const std::filesystem::path& engine, DWORD error) {
  return AppError::command("could not start " + win32::utf8(engine.wstring()) + ": " +
                           describe(error));
}

// Starts the engine with its standard streams on the given handles, which alone are inherited.
// It starts suspended: the caller records or confines it first, then lets it run.
Result<PROCESS_INFORMATION> create_engine_process(const std::filesystem::path& engine,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_folder,
                                                  HANDLE in, HANDLE out, HANDLE err) {
  std::wstring line = engine_command_text(engine, args);
  std::wstring environment = engine_environment();
  HANDLE inherited[3] = {in, out, err};
  std::size_t count = 1;
  if (out != in) inherited[count++] = out;
  if (err != in && err != out) inherited[count++] = err;

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<BYTE> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool have_list =
      ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
      ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  count * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  if (have_list) startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  const BOOL created = ::CreateProcessW(
      engine.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
          (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
      environment.data(), working_folder.c_str(), &startup.StartupInfo, &process);
  const DWORD error = ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(list);
  if (!created) return start_failed(engine, error);
  return process;
}

win32::Handle open_null_device() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return win32::Handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
}

// Reads a stream to its end, keeping what keep_captured keeps.
void drain(HANDLE stream, std::string& sink) {
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(stream, chunk, sizeof chunk, &got, nullptr) || got == 0) return;
    keep_captured(sink, std::string_view(chunk, got));
  }
}

// The system's creation time of a process, in 100 ns units: with its PID it names one process.
std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

bool has_ended(HANDLE process) {
  return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Ends the process and waits up to kGentleStopLimit for it; true once it has ended. (The engine
// has no console to be asked gently through, so the stop is always the forced one.)
bool end_process(HANDLE process) {
  ::TerminateProcess(process, 1);
  return ::WaitForSingleObject(
             process, static_cast<DWORD>(std::chrono::milliseconds(kGentleStopLimit).count())) ==
         WAIT_OBJECT_0;
}

struct RecordedEngine {
  std::uint32_t pid = 0;
  win32::Handle process;  // pins the very process that was recorded
};

// The engine recorded in `folder`, while that very process still runs.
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

}  // namespace

std::optional<std::string> prepare_helper_process() {
  // No system dialog for a missing disk or a crash: nobody would see it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // The helper ends with its client, however that ends: a thread waits for the client process.
  const DWORD parent = ipc::parent_process_id();
  if (parent == 0) return std::string(kHelperClientGone);
  HANDLE client = ::OpenProcess(SYNCHRONIZE, FALSE, parent);
  if (client == nullptr) return std::string(kHelperClientGone);
  std::thread([client] {
    ::WaitForSingleObject(client, INFINITE);
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }).detach();
  return std::nullopt;
}

Result<std::string> read_user_file(const std::filesystem::path& path, const HelperUser& /*user*/,
                                   std::size_t max_bytes) {
  // Read with the helper's own rights (an elevated process gets no usable token of the unelevated
  // user to act as), so only a file that user owns is taken: that keeps a link or junction in the
  // user's folder from reaching files of the administrators or the system.
  const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
  if (!file.valid()) return AppError::io(describe(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return AppError::io(describe(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return AppError::io("it is a symbolic link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return AppError::io("it is not a regular file");
  }
  if (!owned_by_the_user(file.get())) return AppError::io("it is not owned by the user");
  const auto size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content;
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      return AppError::io(describe(::GetLastError()));
    }
    if (got == 0) break;
    content.append(chunk, got);
    if (content.size() > max_bytes) {
      return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  return content;
}

// The helper runs as the user already (elevated); see read_user_file for what keeps it from
// reaching further than the user could.
void with_user_file_rights(const HelperUser& /*user*/, const std::function<void()>& work) {
  work();
}

std::filesystem::path run_folder_path(const HelperUser& /*user*/) {
  const auto data = known_folder(FOLDERID_ProgramData).value_or(L"C:\\ProgramData");
  const auto served = ipc::served_user_sid();
  return data / kRunRootName / (served ? sid_string(*served) : std::wstring(L"unknown"));
}

// Nothing is looked up: the engine's own DNS block on Windows lets the engine's lookups through,
// so its names stay its own to look up, as before.
std::vector<std::vector<std::string>> look_up_remotes(const HelperUser& /*user*/,
                                                      const std::vector<RemoteLookup>& lookups,
                                                      std::chrono::milliseconds /*limit*/) {
  return std::vector<std::vector<std::string>>(lookups.size());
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

std::string engine_credentials_argument(const std::filesystem::path& run_folder) {
  return win32::utf8((run_folder / std::string(kRunAuth)).wstring());
}

void remove_run_credentials(const HelperUser& user) {
  const auto path = run_folder_path(user) / std::string(kRunAuth);
  ::DeleteFileW(path.c_str());
}

// The helper is not ended with its client by a signal here: nothing to defer.
ParentDeathDeferred::ParentDeathDeferred() = default;
ParentDeathDeferred::~ParentDeathDeferred() = default;

bool EngineStartScope::client_left() const {
  if (client_ == ipc::kInvalidPipeHandle) return false;
  if (::PeekNamedPipe(client_, nullptr, 0, nullptr, nullptr, nullptr)) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

Result<std::uint32_t> start_engine_detached(
    const std::filesystem::path& engine, const std::vector<std::string>& args,
    const std::filesystem::path& working_folder, const std::optional<std::string>& credentials,
    const std::function<void(std::uint32_t)>& before_release) {
  const win32::Handle null_device = open_null_device();
  if (!null_device.valid()) return start_failed(engine, ::GetLastError());
  auto copying = begin_credentials_copy();
  if (credentials) {
    HL_TRY_VOID(write_new_file(working_folder / std::string(kRunAuth), *credentials, L""));
  }
  HL_TRY(const PROCESS_INFORMATION started,
         create_engine_process(engine, args, working_folder, null_device.get(), null_device.get(),
                               null_device.get()));
  const win32::Handle process(started.hProcess);
  const win32::Handle thread(started.hThread);
  // Recorded before it runs: what later stops go by is this PID and the creation time that no
  // later owner of the PID shares. An engine that cannot be recorded never runs.
  const auto created = creation_time(process.get());
  const auto pid = static_cast<std::uint32_t>(started.dwProcessId);
  const Status recorded = created
                              ? write_new_file(working_folder / std::string(kRunRecord),
                                               format_engine_record({pid, *created}), L"")
                              : Status(AppError::io("could not read the engine's creation time: " +
                                                    describe(::GetLastError())));
  if (recorded.ok() && before_release) before_release(pid);
  if (!recorded.ok() || ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    ::TerminateProcess(process.get(), 1);
    if (!recorded.ok()) return recorded.error();
    return start_failed(engine, ::GetLastError());
  }
  copying.unlock();
  if (credentials) forget_credentials_when_engine_settles(HelperUser{}, pid);
  return pid;
}

Result<WaitedEngineRun> run_engine_waited(const std::filesystem::path& engine,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& working_folder,
                                          const std::optional<std::string>& credentials,
                                          std::chrono::milliseconds limit, ipc::PipeHandle client) {
  const win32::Handle null_device = open_null_device();
  if (!null_device.valid()) return start_failed(engine, ::GetLastError());
  // A short run: the copy goes when it ends.
  const auto copy = working_folder / std::string(kRunAuth);
  if (credentials) HL_TRY_VOID(write_new_file(copy, *credentials, L""));
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)>
      remove_copy(credentials ? &copy : nullptr,
                  [](const std::filesystem::path* path) { ::DeleteFileW(path->c_str()); });
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE raw[4] = {};
  if (!::CreatePipe(&raw[0], &raw[1], &inheritable, 0))
    return start_failed(engine, ::GetLastError());
  win32::Handle out_read(raw[0]), out_write(raw[1]);
  if (!::CreatePipe(&raw[2], &raw[3], &inheritable, 0))
    return start_failed(engine, ::GetLastError());
  win32::Handle err_read(raw[2]), err_write(raw[3]);
  // Only the child's ends are inherited.
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  // The engine goes with the helper: when the helper ends, its job closes and kills it.
  const win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill_on_close{};
  kill_on_close.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.valid()) {
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &kill_on_close,
                              sizeof kill_on_close);
  }

  HL_TRY(const PROCESS_INFORMATION started,
         create_engine_process(engine, args, working_folder, null_device.get(), out_write.get(),
                               err_write.get()));
  const win32::Handle process(started.hProcess);
  const win32::Handle thread(started.hThread);
  // In its job before it runs, so that nothing it starts escapes the job.
  if (job.valid()) ::AssignProcessToJobObject(job.get(), process.get());
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return start_failed(engine, error);
  }
  out_write.reset();
  err_write.reset();

  std::string out_bytes;
  std::string err_bytes;
  std::thread out_reader([&] { drain(out_read.get(), out_bytes); });
  std::thread err_reader([&] { drain(err_read.get(), err_bytes); });

  WaitedEngineRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The client's pipe is watched for its end only: a request it sends meanwhile waits.
  const auto client_gone = [client] {
    if (client == ipc::kInvalidPipeHandle) return false;
    DWORD available = 0;
    if (::PeekNamedPipe(client, nullptr, 0, nullptr, &available, nullptr)) return false;
    const DWORD error = ::GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
  };
  while (::WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
    run.client_left = client_gone();
    const bool too_long = std::chrono::steady_clock::now() >= deadline;
    if (run.client_left || too_long) {
      // Too long, or nobody is waiting for the answer any more: the engine goes.
      if (!run.client_left) {
        run.wait_failure = waited_run_too_long(win32::utf8(engine.wstring()), limit);
      }
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      break;
    }
  }
  // Nothing the run started outlives it. Its console host above all: one whose program was
  // stopped while still starting keeps a copy of the output pipes and never ends by itself, and
  // the readers would wait for their end for ever.
  if (job.valid()) ::TerminateJobObject(job.get(), 1);
  out_reader.join();
  err_reader.join();
  run.out = decode_utf8_lossy(out_bytes);
  run.err = decode_utf8_lossy(err_bytes);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    run.exit_code = -1;
    run.wait_failure =
        "could not wait for " + win32::utf8(engine.wstring()) + ": " + describe(::GetLastError());
  } else {
    run.exit_code = static_cast<std::int32_t>(code);
  }
  return run;
}

Result<EngineStop> stop_engine_recorded_in(const std::optional<std::filesystem::path>& folder,
                                           std::uint32_t pid) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  if (auto engine = folder ? engine_recorded_in(*folder) : std::nullopt;
      engine && engine->pid == pid) {
    if (!end_process(engine->process.get())) {
      return AppError::command("could not stop PID " + std::to_string(pid) + ": error " +
                               std::to_string(::GetLastError()));
    }
    return EngineStop::Stopped;
  }
  // Every user may list the system's processes, so telling a running one from none says nothing
  // new; one that may not even be opened runs all the same.
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) {
    return ::GetLastError() == ERROR_INVALID_PARAMETER ? EngineStop::NoSuchProcess
                                                       : EngineStop::NotAnEngine;
  }
  return has_ended(process.get()) ? EngineStop::NoSuchProcess : EngineStop::NotAnEngine;
}

Status end_engine_recorded_in(const std::filesystem::path& folder) {
  const auto engine = engine_recorded_in(folder);
  if (!engine || end_process(engine->process.get())) return {};
  return AppError::command("could not stop PID " + std::to_string(engine->pid) +
                           ", the engine started earlier");
}

// The force flag makes no difference: every stop is the forced one (end_process).
Result<EngineStop> stop_user_engine(const HelperUser& user, std::uint32_t pid, bool /*force*/) {
  return stop_engine_recorded_in(trusted_run_folder(user), pid);
}

Status end_user_engine(const HelperUser& user) {
  const auto folder = trusted_run_folder(user);
  return folder ? end_engine_recorded_in(*folder) : Status{};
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

// The engine host looks no name up here: a start's one-engine check and its engine's start
// follow each other, with nothing a user can stretch between them.
struct EngineStartLock::Held {};

Result<EngineStartLock> lock_engine_starts() {
  return EngineStartLock();
}

void EngineStartLock::LetGo::operator()(Held* held) const {
  delete held;
}

bool another_users_engine_runs(const HelperUser& user) {
  // The most run folders a start looks through: one for each user who has connected here.
  constexpr int kMaxRunFolders = 4096;
  const std::filesystem::path own = run_folder_path(user);
  const std::filesystem::path root = own.parent_path();
  if (!check_admin_folder(root).ok()) return false;
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  int left = kMaxRunFolders;
  for (; !error && entries != std::filesystem::directory_iterator() && left > 0;
       entries.increment(error), --left) {
    const std::filesystem::path& folder = entries->path();
    // Only the administrators' folders, never through a link or junction, hold records that count.
    if (folder.filename() == own.filename() || !check_admin_folder(folder).ok()) continue;
    if (engine_recorded_in(folder)) return true;
  }
  return false;
}

}  // namespace hl
