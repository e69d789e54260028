#include "privileged/windows/engine_host_windows.h"

#include <memory>
#include <thread>

#include "core/text.h"
#include "platform/command_line_quoting.h"
#include "platform/engine_lookup.h"
#include "platform/windows/engine_paths.h"
#include "privileged/credentials_watch.h"

namespace hl {
namespace {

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

}  // namespace

std::string engine_credentials_argument(const std::filesystem::path& run_folder) {
  return win32::utf8((run_folder / std::string(kRunAuth)).wstring());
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
                                          std::chrono::milliseconds limit, ipc::PipeHandle client,
                                          const std::function<void(std::uint32_t)>& on_started) {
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
  if (on_started) on_started(static_cast<std::uint32_t>(started.dwProcessId));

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

}  // namespace hl
