#pragma once
// Real child processes for the Windows tests. Every program of the Windows build lands in one
// folder, so the test child (test_child_main.cpp) and the application live beside the test.

#include <windows.h>

#include <string>

#include "core/windows/win32.h"

namespace hl::test {

// A program of the build by its file name ("hl_test_child.exe", "harrowlyne.exe").
std::wstring build_program(const std::wstring& file_name);
std::wstring test_child_path();

struct ChildRun {
  DWORD exit_code = 0;
  std::string output;  // standard output and standard error together
};

// Starts `program` with `arguments` after its own quoted path (the arguments as given, not quoted
// again), captures its output and waits for it.
ChildRun run_program(const std::wstring& program, const std::wstring& arguments);
ChildRun run_test_child(const std::wstring& arguments);

// Starts the program without waiting; the handle is its process. Its output goes to `output` when
// given (a handle the caller owns), else nowhere. With a `job`, it is in that job before it runs.
win32::Handle start_program(const std::wstring& program, const std::wstring& arguments,
                            DWORD* pid = nullptr, HANDLE output = nullptr, HANDLE job = nullptr);
win32::Handle start_test_child(const std::wstring& arguments, DWORD* pid = nullptr);

}  // namespace hl::test
