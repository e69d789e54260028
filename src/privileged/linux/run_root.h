#pragma once
// The helper's root-owned folder /run/harrowlyne: the endpoint's socket and the per-user run
// folders live in it. Only root may change anything in it.

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace hl {

inline constexpr std::string_view kHelperRunRoot = "/run/harrowlyne";

// Makes `path` exist as a folder owned by root with `mode`, never through a link: an existing entry
// that is not such a folder (or a link) is refused with `io`. Returns the open folder.
Result<UniqueFd> ensure_root_folder(const std::string& path, unsigned mode);

// /run/harrowlyne as above with mode 0711: others may reach a known name inside but not list it.
Result<UniqueFd> open_helper_run_root();

// Opens the lock file `name` in the open folder `root` (made root's alone, never through a link)
// and takes its exclusive lock, unless another process holds it for longer than `limit`: a
// holder that keeps a lock of root's folder that long has been stopped and may never let go.
// Returns the open lock, held until it is closed or unlocked. Failures are `io`, naming the
// lock as `what`.
Result<UniqueFd> lock_in_run_root(int root, const char* name, std::string_view what,
                                  std::chrono::seconds limit);

// "<system text> (error N)"
std::string describe_errno(int error);

}  // namespace hl
