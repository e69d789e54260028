#pragma once
// Starting the client when the user signs in. Linux: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/harrowlyne.desktop (~/.config when the variable is unset or relative),
// whose Exec line runs the client's executable. No elevation is needed: only the user's own files
// are touched.

#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.h"

namespace hl {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // The entry exists with non-empty content; never fails.
  virtual bool launch_at_login_enabled() const = 0;
  // Enabled: writes the entry for the running executable (replacing an earlier one). Disabled:
  // removes it; a missing entry is no error. Failures are `io`.
  virtual Status set_launch_at_login(bool enabled) = 0;
};

// The autostart entry in a given file, for a given executable (seams for tests).
class XdgAutostart final : public Autostart {
 public:
  using ExecutableSource = std::function<Result<std::filesystem::path>()>;
  XdgAutostart(std::filesystem::path entry_file, ExecutableSource executable);

  bool launch_at_login_enabled() const override;
  Status set_launch_at_login(bool enabled) override;

 private:
  std::filesystem::path entry_file_;
  ExecutableSource executable_;
};

// The entry's path for the current user; none when no home folder is known.
std::optional<std::filesystem::path> xdg_autostart_entry_path();

// The same on the running system.
bool launch_at_login_enabled();
Status set_launch_at_login(bool enabled);

}  // namespace hl
