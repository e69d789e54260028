#pragma once
// What starting the helper through pkexec needs of the system: the program on the search path the
// launch uses, polkit's authority on the system bus (running, or started on demand), and an action
// that lets pkexec ask it (the application's own, or polkit's general one for pkexec).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hl {

struct ElevationLookup {
  std::string search_path;          // as in PATH
  std::filesystem::path root{"/"};  // where the system's folders are looked up
  // Whether polkit's authority holds its name on the system bus now; none when the bus does not
  // answer.
  std::function<std::optional<bool>()> authority_running;
};

ElevationLookup system_elevation_lookup();

// pkexec, its authority and an action are all there.
bool elevation_prompt_available(const ElevationLookup& lookup);

}  // namespace hl
