#pragma once
// Work a test must do in another process: in other namespaces, or with other rights than its own.

#include <sys/types.h>

#include <functional>
#include <string>

namespace hl::test {

// fork(), for a child that runs the test's own code rather than exec-ing a program: only from a
// process with one thread. That code allocates, and in the child of a process with threads an
// allocation can wait for ever on a lock that another thread held at the fork (the sanitizers'
// allocator has no fork handler). With more than one thread the test fails, saying so, and no
// child is made: -1.
pid_t fork_alone();

// Runs `work` in a child (fork_alone: the test fails when this process has threads) and returns
// the text it gave back (through a pipe); "no child" when none was made.
std::string in_forked_child(const std::function<std::string()>& work);

// Everything left to read on `fd`, until its end.
std::string read_to_end(int fd);

// What a shell command wrote on its standard output.
std::string command_output(const std::string& command);

}  // namespace hl::test
