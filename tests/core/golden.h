#pragma once
// The golden files of tests/core/golden: from the source folder the run names, else beside this
// file.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace hl::test {

inline std::string golden(const std::string& name) {
  const char* root = std::getenv("HARROWLYNE_SOURCE_DIR");
  const std::filesystem::path base = root
                                         ? std::filesystem::path(root) / "tests/core/golden"
                                         : std::filesystem::path(__FILE__).parent_path() / "golden";
  return read_file(base / name);
}

}  // namespace hl::test
