#pragma once
// Running a system program as root on the helper's behalf: a root-controlled program
// (root_owned.h) with a fixed environment, its input given whole, waited for within a limit.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace hl {

// Runs `program` with `args`, `input` on its standard input (small enough to fit a pipe) and a
// fixed environment, and waits for it, killing it after `limit`. Gives what it wrote on its
// standard output (up to 64 KiB); its standard error becomes the failure's text.
Result<std::string> run_root_program(const std::filesystem::path& program,
                                     std::vector<std::string> args, std::string_view input,
                                     std::chrono::milliseconds limit);

}  // namespace hl
