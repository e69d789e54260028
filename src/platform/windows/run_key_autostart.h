#pragma once
// Starting the client when the user signs in to Windows: the string value "Harrowlyne" under the
// current user's Run key, whose data is the executable's path in double quotes. Only the user's
// own hive is touched, so no elevation is needed.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace hl {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Harrowlyne";

// The value under a given key of HKEY_CURRENT_USER, for a given executable (seams for tests).
class RunKeyAutostart final : public Autostart {
 public:
  using ExecutableSource = std::function<Result<std::filesystem::path>()>;
  RunKeyAutostart(std::wstring key_path, std::wstring value_name, ExecutableSource executable);

  // The value exists with data of any type and non-zero size.
  bool launch_at_login_enabled() const override;
  // Enabled: the executable's path between double quotes; disabled: the value removed.
  Status set_launch_at_login(bool enabled) override;
  // With data, creates or overwrites the value (REG_SZ); without, removes it (a missing key or
  // value is no error). Failures are `io` "could not open the Run key (error N)", "could not write
  // the Run value (error N)" or "could not remove the Run value (error N)".
  Status write_run_value(const std::optional<std::string>& data);

 private:
  std::wstring key_path_;
  std::wstring value_name_;
  ExecutableSource executable_;
};

}  // namespace hl
