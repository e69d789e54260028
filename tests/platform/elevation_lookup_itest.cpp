// Whether pkexec can start the helper, on a system laid out in a temporary folder: the program on
// the search path, polkit's authority on the bus (running or started on demand) and an action.

#include "platform/linux/elevation_lookup.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;

// Each field says whether one piece of the fake system is laid out, and the defaults make a system
// where the prompt is available. For authority_running, false means the bus answers but the
// authority is not running yet, which passes only while authority_activatable lets it be started.
struct System {
  bool pkexec = true;
  bool pkexec_executable = true;
  std::optional<bool> authority_running = false;  // none: no system bus
  bool authority_activatable = true;
  bool own_action = true;
  bool general_action = false;
};

TEST(ElevationLookup, PkexecItsAuthorityAndAnAction) {
  struct Row {
    const char* name;
    System system;
    bool available;
  };
  // Each row changes only the named fields from the defaults. Either action file is enough, and a
  // stopped authority is enough if its service file is present.
  const Row rows[] = {
      {"everything there", {}, true},
      {"the authority already running", {.authority_running = true}, true},
      {"polkit's general action for pkexec", {.own_action = false, .general_action = true}, true},
      {"no pkexec", {.pkexec = false}, false},
      {"pkexec not executable", {.pkexec_executable = false}, false},
      {"no system bus", {.authority_running = std::nullopt}, false},
      {"no authority to start", {.authority_activatable = false}, false},
      {"no action", {.own_action = false}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const System& s = row.system;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "root/usr/share/dbus-1/system-services");
    if (s.pkexec) {
      test::write_file(dir / "bin/pkexec", "#!/bin/sh\n");
      // Mode 0644 keeps the file but drops its execute bits, so the row fails only if the lookup
      // checks executability and not mere existence.
      fs::permissions(dir / "bin/pkexec", s.pkexec_executable ? fs::perms(0755) : fs::perms(0644));
    }
    // The actions folder exists in every row, so "no action" tests a missing policy file rather
    // than a missing folder.
    fs::create_directories(dir / "root/usr/share/polkit-1/actions");
    if (s.authority_activatable) {
      test::write_file(
          dir / "root/usr/share/dbus-1/system-services/org.freedesktop.PolicyKit1.service",
          "[D-BUS Service]\n");
    }
    if (s.own_action) {
      test::write_file(dir / "root/usr/share/polkit-1/actions/org.harrowlyne.helper.policy", "");
    }
    if (s.general_action) {
      test::write_file(dir / "root/usr/share/polkit-1/actions/org.freedesktop.policykit.policy",
                       "");
    }
    ElevationLookup lookup;
    // The search path begins with two empty entries and a folder that does not exist, so the
    // lookup has to get past them before it reaches bin.
    lookup.search_path = "::" + (dir / "nowhere").string() + ":" + (dir / "bin").string();
    // With root under the temporary tree, the service and policy files are read there and not from
    // the real /usr.
    lookup.root = dir / "root";
    // The row's optional is copied into the lambda, so the authority answer comes from the row and
    // no real bus is asked.
    lookup.authority_running = [running = s.authority_running] { return running; };
    EXPECT_EQ(elevation_prompt_available(lookup), row.available);
  }
}

}  // namespace
}  // namespace hl
