#pragma once
// Work a test must do in another process: in other namespaces, or with other rights than its own.

#include <functional>
#include <string>

namespace hl::test {

// Runs `work` in a forked child and returns the text it gave back (through a pipe); "no child"
// when none could be made.
std::string in_forked_child(const std::function<std::string()>& work);

// Everything left to read on `fd`, until its end.
std::string read_to_end(int fd);

// What a shell command wrote on its standard output.
std::string command_output(const std::string& command);

}  // namespace hl::test
