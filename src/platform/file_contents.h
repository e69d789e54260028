#pragma once
// Reading a whole file without exceptions: a folder, a missing file or a read error gives none.

#include <filesystem>
#include <optional>
#include <string>

namespace hl {

std::optional<std::string> read_file_contents(const std::filesystem::path& path);

}  // namespace hl
