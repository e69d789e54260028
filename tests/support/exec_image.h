#pragma once
// A program's command line and environment in the form execve and posix_spawn take, made before
// a fork. A test process may have threads (the fake service's pool) and the sanitizers' allocator
// has no fork handler: a child that allocates or takes a lock before it execs can wait for ever on
// a lock that another thread held at the fork. So a child of a test process makes system calls
// only (dup2, setgroups, setres*id, chdir, execve, _exit), on what was made here beforehand.

#include <string>
#include <vector>

namespace hl::test {

class ExecImage {
 public:
  // `argv[0]` is the program's path; `environment` its "NAME=value" settings.
  ExecImage(std::vector<std::string> argv, std::vector<std::string> environment);
  // The arrays point into the strings held here.
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  const char* path() const { return argv_.front(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// This process's environment, one "NAME=value" a string.
std::vector<std::string> own_environment();

// `environment` with each "NAME=value" of `changes` in place of its own setting of NAME.
std::vector<std::string> with_settings(std::vector<std::string> environment,
                                       const std::vector<std::string>& changes);

}  // namespace hl::test
