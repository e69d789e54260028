#pragma once
// The path of the running executable.

#include <filesystem>

#include "core/result.h"

namespace hl {

// The path the running program was started from. Replaced on disk while it runs (an upgrade), that
// path names the new program, which is the one to start from now on. Fails with kind `io` and the
// system's description when the path cannot be determined, or when no program is there any more.
Result<std::filesystem::path> current_executable_path();

}  // namespace hl
