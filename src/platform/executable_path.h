#pragma once
// The path of the running executable.

#include <filesystem>

#include "core/result.h"

namespace hl {

// Fails with kind `io` and the system's description when the path cannot be determined.
Result<std::filesystem::path> current_executable_path();

}  // namespace hl
