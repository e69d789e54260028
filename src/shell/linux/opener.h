#pragma once
// The opener service on the desktop: a URL goes to the desktop's default handler for its scheme
// (no shell, no program named by the page); files are shown through the file manager's D-Bus
// interface, or their folders opened where no file manager answers it. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hl {

// Called once on the main thread: none on success, else the failure text.
using OpenerDone = std::function<void(std::optional<std::string> failure)>;

void open_url_with_default_handler(const std::string& url, OpenerDone done);

// `paths` must be absolute.
void reveal_in_file_manager(const std::vector<std::string>& paths, OpenerDone done);

}  // namespace hl
