#pragma once
// The privileged helper mode of the executable: started elevated by the client with
// "--privileged-helper <engine working folder or -> <ignored> <endpoint>" (the endpoint's name on
// Windows; "-" on Linux, where the helper names it and tells its client), it serves that one
// client's requests until the client leaves. Returns the process's exit code: 0 after the client
// was served and left, 1 when it could not start serving (not elevated, no endpoint, no client
// accepted). Engines it started detached keep running after it returns.

#include <string_view>

namespace hl {

int run_privileged_helper(std::string_view working_folder, std::string_view ignored,
                          std::string_view pipe_name);

}  // namespace hl
