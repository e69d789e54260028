/*
 * Starts Windows programs from the test executable's own folder in one of two ways: detached,
 * returning the process handle, or run to completion with standard output and error captured
 * through a pipe. run_program places the child in a job object and reads the pipe on a separate
 * thread while it waits for the child. It then terminates the job, so that descendants still
 * holding the pipe's write end release it and the reader sees end of file.
 */
#include "support/windows/test_child.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/executable_path.h"

namespace hl::test {

std::wstring build_program(const std::wstring& file_name) {
  return (current_executable_path()->parent_path() / file_name).wstring();
}

std::wstring test_child_path() {
  return build_program(L"hl_test_child.exe");
}

win32::Handle start_program(const std::wstring& program, const std::wstring& arguments, DWORD* pid,
                            HANDLE output, HANDLE job) {
  // The program path is quoted and the arguments are appended as given, because the child receives
  // this whole line, its own path included, as its command line.
  std::wstring line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (output != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION process{};
  // Handles are inherited only when output is redirected, so that the pipe's write end reaches the
  // child. With a job, the child starts suspended so it joins the job before it runs any code.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, output != nullptr,
                        CREATE_NO_WINDOW | (job ? CREATE_SUSPENDED : 0), nullptr, nullptr, &startup,
                        &process)) {
    // A failure is recorded as a test failure and an empty handle is returned instead of throwing.
    ADD_FAILURE() << "could not start " << win32::utf8(program) << ": error " << ::GetLastError();
    return {};
  }
  if (job) {
    ::AssignProcessToJobObject(job, process.hProcess);
    ::ResumeThread(process.hThread);
  }
  ::CloseHandle(process.hThread);
  if (pid) *pid = process.dwProcessId;
  return win32::Handle(process.hProcess);
}

win32::Handle start_test_child(const std::wstring& arguments, DWORD* pid) {
  return start_program(test_child_path(), arguments, pid);
}

ChildRun run_program(const std::wstring& program, const std::wstring& arguments) {
  ChildRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return run;
  }
  const win32::Handle reader(read_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // The child's console host can outlive it under Wine, holding a copy of the pipe: the end of
  // the output is the child's end, after which its job takes whatever it left.
  const win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  win32::Handle process = start_program(program, arguments, nullptr, write_end, job.get());
  ::CloseHandle(write_end);
  if (!process.valid()) return run;
  std::thread drain([&] {
    char chunk[4096];
    DWORD got = 0;
    // ReadFile fails once every write end is closed, which ends the loop.
    while (::ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0)
      run.output.append(chunk, got);
  });
  ::WaitForSingleObject(process.get(), INFINITE);
  // Terminating the job ends any leftover descendant that still holds the write end, so the drain
  // thread can finish.
  if (job.valid()) ::TerminateJobObject(job.get(), 1);
  drain.join();
  ::GetExitCodeProcess(process.get(), &run.exit_code);
  return run;
}

ChildRun run_test_child(const std::wstring& arguments) {
  return run_program(test_child_path(), arguments);
}

}  // namespace hl::test
