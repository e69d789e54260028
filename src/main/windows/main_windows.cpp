// The harrowlyne executable on Windows: the privileged helper mode and every layer below it are
// real; the window needs the WebView2 shell, which this build does not have, so window mode says
// so and ends. It says it in a message box too: a program of the window subsystem has no console,
// and whoever started it from Explorer would otherwise see nothing at all.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/win32.h"
#include "main/helper_args.h"
#include "privileged/helper_process.h"

namespace {

// The exit code of a window application that could not start.
constexpr int kStartupFailureExitCode = 101;

// The arguments after the program name, as the system passed them (UTF-16, so that folder names
// in any script survive).
std::vector<std::string> command_line_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i)
    args.push_back(hl::win32::utf8(words[i]));
  ::LocalFree(words);
  return args;
}

}  // namespace

int main() {
  // Messages end in a line feed alone, as on every platform.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const std::vector<std::string> args = command_line_arguments();
  if (auto helper = hl::scan_helper_arguments(args)) {
    // The helper reads "-" itself as "no working folder".
    return hl::run_privileged_helper(helper->config_dir.value_or("-"), helper->spare_arg,
                                     helper->pipe_name);
  }
  if (hl::names_helper_switch(args)) {
    std::fputs((std::string(hl::kHelperUsageMessage) + "\n").c_str(), stderr);
    std::fflush(stderr);
    return hl::kHelperUsageExitCode;
  }
  constexpr std::string_view kNoWindow =
      "this Windows build has no window shell (it needs WebView2); only its privileged helper "
      "mode runs";
  std::fputs(("harrowlyne: " + std::string(kNoWindow) + "\n").c_str(), stderr);
  std::fflush(stderr);
  const std::wstring text =
      L"Harrowlyne cannot open its window: " + hl::win32::wide(kNoWindow) + L".";
  ::MessageBoxW(nullptr, text.c_str(), L"Harrowlyne", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return kStartupFailureExitCode;
}
