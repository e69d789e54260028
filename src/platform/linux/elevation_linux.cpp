/*
 * Decides whether the helper can get root rights: either the process already runs as root, or
 * pkexec can ask for them. system_elevation_lookup fills an ElevationLookup from the live system
 * (PATH, a system-bus query for polkit's authority, root "/"). elevation_prompt_available then
 * checks it in order: pkexec on the search path, then the authority running or startable by the
 * bus, then an action file for it. elevation_available joins the two answers.
 */
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/elevation.h"
#include "platform/linux/elevation_lookup.h"
#include "platform/linux/system_bus.h"

namespace hl {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kAuthorityName = "org.freedesktop.PolicyKit1";

bool executable_file(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool program_on_path(std::string_view search_path, std::string_view program) {
  while (!search_path.empty()) {
    // With no ':' left, find gives npos, which is clamped to the size, so the last folder is taken
    // whole. For "/usr/bin:/bin" the first folder is "/usr/bin" (colon 8), and 9 characters are
    // dropped, which leaves "/bin".
    const std::size_t colon = std::min(search_path.find(':'), search_path.size());
    const std::string_view folder = search_path.substr(0, colon);
    // Empty folders, as from "::", are skipped.
    if (!folder.empty() && executable_file(stdfs::path(folder) / program)) return true;
    search_path.remove_prefix(std::min(colon + 1, search_path.size()));
  }
  return false;
}

bool file_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(path, ec);
}

}  // namespace

bool is_elevated() {
  return ::geteuid() == 0;
}

ElevationLookup system_elevation_lookup() {
  ElevationLookup lookup;
  const char* path = std::getenv("PATH");
  // Used when PATH is unset.
  lookup.search_path = path ? path : "/usr/bin:/bin";
  lookup.authority_running = []() -> std::optional<bool> {
    auto bus = SystemBus::connect();
    if (!bus.ok()) return std::nullopt;
    return bus->name_has_owner(kAuthorityName);
  };
  return lookup;
}

bool elevation_prompt_available(const ElevationLookup& lookup) {
  if (!program_on_path(lookup.search_path, "pkexec")) return false;
  const std::optional<bool> running = lookup.authority_running();
  // A bus that does not answer means no prompt can be had.
  if (!running) return false;
  const stdfs::path usr = lookup.root / "usr/share";
  // An authority that is not running must at least have a bus service file, so that the bus can
  // start it on demand.
  if (!*running &&
      !file_exists(usr / "dbus-1/system-services" / (std::string(kAuthorityName) + ".service"))) {
    return false;
  }
  return file_exists(usr / "polkit-1/actions/org.harrowlyne.helper.policy") ||
         file_exists(usr / "polkit-1/actions/org.freedesktop.policykit.policy");
}

bool elevation_available() {
  return is_elevated() || elevation_prompt_available(system_elevation_lookup());
}

}  // namespace hl
