/*
 * Launches the helper on Windows and hands it back as a HelperProcess that wraps its process
 * handle. launch_elevated builds one command line from the quoted arguments. When the client is
 * already elevated it starts the helper with run_directly; otherwise it goes through the consent
 * prompt with run_as_administrator. helper_executable picks the program, and
 * connect_helper_channel only waits for the helper's pipe, never looking at the process.
 */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <mutex>

#include "core/windows/win32.h"
#include "platform/command_line_quoting.h"
#include "platform/executable_path.h"
#include "platform/windows/engine_paths.h"
#include "privileged/helper_launch.h"
#include "privileged/ipc/helper_transport.h"

namespace hl {
namespace {

// The helper as the system handed it back: a process handle, or nothing when the system gave none.
class WindowsHelperProcess final : public HelperProcess {
 public:
  explicit WindowsHelperProcess(HANDLE process) : process_(process) {}

  // Returns none while there is no handle or the process still runs, checked with a zero wait.
  // Returns -1 when it has ended but its code cannot be read. The mutex keeps this apart from
  // terminate on another thread.
  std::optional<int> exit_code() override {
    std::lock_guard lock(mutex_);
    if (!process_.valid() || ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

  // The launch returns only once the consent prompt has been answered.
  bool past_prompt() override { return true; }

  void terminate() override {
    std::lock_guard lock(mutex_);
    if (process_.valid()) ::TerminateProcess(process_.get(), 1);
  }

 private:
  std::mutex mutex_;
  win32::Handle process_;
};

// Each argument is quoted on its own and the results are joined by single spaces, with none before
// the first. An empty list gives an empty line.
std::string command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += quote_windows_argument(arg);
  }
  return line;
}

AppError start_failed(DWORD error) {
  return AppError::command("Could not start the elevated helper (error " + std::to_string(error) +
                           ").");
}

// Through the consent prompt: ShellExecuteExW with the verb "runas", waiting until the helper
// exists or the user has declined.
Result<HANDLE> run_as_administrator(const std::wstring& executable, const std::wstring& line) {
  // COM is set up for ShellExecuteExW and released only when this call took it (S_OK or S_FALSE).
  // A thread already in another apartment mode gets a failure code here, and its COM is left as it
  // was.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS hands back hProcess for the caller to keep. NOASYNC makes the call return only
  // once the launch has finished.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = executable.c_str();
  info.lpParameters = line.c_str();
  info.nShow = SW_HIDE;
  const BOOL launched = ::ShellExecuteExW(&info);
  // The error is read before CoUninitialize, so that the release cannot replace it.
  const DWORD error = launched ? ERROR_SUCCESS : ::GetLastError();
  if (com == S_OK || com == S_FALSE) ::CoUninitialize();
  if (!launched) {
    // A declined prompt is reported as privileges required, not as a failed start.
    if (error == ERROR_CANCELLED) return AppError::privileges_required();
    return start_failed(error);
  }
  return info.hProcess;
}

// An elevated client starts the helper as an ordinary hidden child.
Result<HANDLE> run_directly(const std::wstring& executable, const std::wstring& line) {
  // The command line must begin with the program itself, so the quoted executable is put first.
  // CreateProcessW may write into this buffer, so it gets a mutable copy.
  std::wstring full = win32::wide(quote_windows_argument(win32::utf8(executable))) + L" " + line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handles are inherited: the helper gets nothing of the client's.
  if (!::CreateProcessW(executable.c_str(), full.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
    return start_failed(::GetLastError());
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace

Result<std::filesystem::path> chosen_helper_executable(std::string_view chosen,
                                                       bool require_root_owned) {
  std::error_code ec;
  // A relative path is made absolute against the current folder.
  std::filesystem::path path =
      std::filesystem::absolute(std::filesystem::path(win32::wide(chosen)), ec);
  if (ec) return AppError::io("cannot locate the application binary: " + ec.message());
  if (!require_root_owned) return path;
  // The file runs elevated: only one that only administrators can change is accepted.
  auto trusted = protected_program_file(path);
  if (!trusted) {
    return AppError::io("cannot locate the application binary: " + win32::utf8(path.wstring()) +
                        " is not a program only administrators can change");
  }
  return std::move(*trusted);
}

Result<std::filesystem::path> helper_executable() {
  // An explicit choice in the environment takes precedence over the running executable.
  if (const wchar_t* chosen = ::_wgetenv(L"HARROWLYNE_HELPER_EXE"); chosen != nullptr) {
#ifdef HARROWLYNE_TEST_BUILD
    constexpr bool kRequireProtected = false;
#else
    constexpr bool kRequireProtected = true;
#endif
    return chosen_helper_executable(win32::utf8(chosen), kRequireProtected);
  }
  auto own = current_executable_path();
  if (!own.ok()) return AppError::io("cannot locate the application binary: " + own.error().text());
  return std::move(own).value();
}

Result<ipc::PipeConnection> connect_helper_channel(
    const std::string& endpoint, std::chrono::milliseconds timeout, HelperProcess* /*process*/,
    const std::function<std::optional<AppError>()>& ended) {
  return ipc::wait_for_helper_pipe(endpoint, timeout, ended);
}

Result<std::unique_ptr<HelperProcess>> launch_elevated(const HelperLaunchConfig& /*config*/,
                                                       bool elevated,
                                                       const std::filesystem::path& executable,
                                                       const std::vector<std::string>& args) {
  const std::wstring file = executable.wstring();
  const std::wstring line = win32::wide(command_line(args));
  // The raw handle from either start becomes owned by the WindowsHelperProcess, which closes it.
  HL_TRY(HANDLE process, elevated ? run_directly(file, line) : run_as_administrator(file, line));
  return std::unique_ptr<HelperProcess>(std::make_unique<WindowsHelperProcess>(process));
}

}  // namespace hl
