#pragma once
// The signed-in session in "session.json": compact JSON, owner-only (0600) in a private folder.

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "core/state/records.h"

namespace hl {

// Writes the session whole (temporary file, flush, rename), creating the folders. Fails with `io`.
Status write_session_file(const std::filesystem::path& path, const StoredSession& session);

// The stored session, or nothing when there is no usable file (missing, unreadable, not valid).
std::optional<StoredSession> read_session_file(const std::filesystem::path& path);

// Removes the file; a missing file is success. Any other failure (the path a folder) is `io`.
Status delete_session_file(const std::filesystem::path& path);

}  // namespace hl
