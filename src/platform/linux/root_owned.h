#pragma once
// Whether a program may be run as root: only a file that nobody but root can change, directly or by
// changing a folder on its way, is trusted.

#include <filesystem>
#include <optional>

namespace hl {

// The file with every link resolved when it is a regular, executable file owned by root and not
// writable by group or others, and every folder from it up to "/" is owned by root and not writable
// by group or others (a sticky folder such as /tmp may be, since others cannot rename root's
// entries in it). None otherwise, including when the file does not exist.
std::optional<std::filesystem::path> root_controlled_file(const std::filesystem::path& path);

}  // namespace hl
