#pragma once
// File helpers shared by the state files, invoice downloads and the engine's working files.
//
// Every write replaces a file whole: the bytes go to a temporary file beside the target, are
// flushed to disk and then renamed over it, so a crash at any moment leaves either the old or the
// new file, never a torn one. Folders made here are private to the user (0700), files are 0600
// unless asked otherwise.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace hl {

inline constexpr std::filesystem::perms kPrivateFolderMode = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// A path from UTF-8 text, the form every text in this program takes. (On Windows a path made from
// a plain char string reads it in the system's code page, which breaks names beyond ASCII.)
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The UTF-8 text of a path, the inverse of path_from_utf8. (On Windows a path's plain string()
// is in the system's code page, and fails on names that page cannot spell.)
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads the whole file. Fails with `io` ("I/O error: <system text> (os error N)") when the path
// cannot be opened or read, including when it names a folder.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder and every missing ancestor, each new one with `mode`. Folders that already
// exist keep their permissions. A component that exists but is not a folder fails with ENOTDIR.
Status create_folders(const std::filesystem::path& folder,
                      std::filesystem::perms mode = kPrivateFolderMode);

// Whether a write waits for the disk. A file that lives seconds (the engine's working files, the
// credentials among them) is not flushed: a power cut ends the tunnel it serves anyway, and each
// flush costs a connect milliseconds.
enum class FileDurability { kFlushed, kUnflushed };

// Creates the parent folders (0700), then writes `content` to a temporary file created exclusively
// in the same folder, flushes it (unless `kUnflushed`), gives it `mode` and renames it over `path`.
// The rename is not waited for: after a power cut the file is the old whole one or the new whole
// one, and waiting would cost each save a second disk commit. On any failure the temporary file is
// removed and the old file, if any, is left untouched.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::filesystem::perms mode = kPrivateFileMode,
                         FileDurability durability = FileDurability::kFlushed);

// Removes a file. A path that does not exist counts as removed; any other failure (a folder, no
// access) is `io`.
Status remove_file(const std::filesystem::path& path);

// Removes the temporary files that writes of `path` left behind when the process died before the
// rename (they may hold what the file holds, a token for one): regular files of this user beside
// `path` named as write_file_atomic names them. Nothing else is touched; failures are ignored.
void remove_leftover_temporaries(const std::filesystem::path& path);

}  // namespace hl
