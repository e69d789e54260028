#pragma once
// The helper's root-owned folder /run/harrowlyne: the endpoint's socket and the per-user run
// folders live in it. Only root may change anything in it.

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

// "<system text> (error N)"
std::string describe_errno(int error);

}  // namespace hl
