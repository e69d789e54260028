/*
 * Stores and reads the per-user Run registry value that starts the program at sign-in.
 * RunKeyAutostart holds a key path, a value name and a callable that yields the executable's path.
 * set_launch_at_login quotes that path and hands it to write_run_value, which creates or
 * overwrites the value, or deletes it when given no data. launch_at_login_enabled only checks that
 * the value exists and has data. Key closes the registry handle on every return path. The free
 * functions at the end build a fresh instance for each call, with the fixed Run key, value name
 * and current_executable_path.
 */
#include <string>

#include "core/windows/win32.h"
#include "platform/executable_path.h"
#include "platform/windows/run_key_autostart.h"

namespace hl {
namespace {

// Puts the failed step and the raw LSTATUS into an io error, e.g. "could not open the Run key
// (error 5)".
AppError run_key_error(const char* what, LSTATUS status) {
  return AppError::io(std::string("could not ") + what + " (error " + std::to_string(status) + ")");
}

// Owns one registry handle: out() lets the open and create calls write into it, and the destructor
// closes it, so early returns leak nothing. Copying is deleted so the handle is closed only once.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  HKEY* out() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

RunKeyAutostart::RunKeyAutostart(std::wstring key_path, std::wstring value_name,
                                 ExecutableSource executable)
    : key_path_(std::move(key_path)),
      value_name_(std::move(value_name)),
      executable_(std::move(executable)) {}

bool RunKeyAutostart::launch_at_login_enabled() const {
  Key key;
  // A key that is missing or cannot be opened for querying means the feature is off.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
      ERROR_SUCCESS) {
    return false;
  }
  // With no data buffer and only a size pointer, the call reports the data's size alone; a value
  // that exists with empty data (size 0) still counts as disabled.
  DWORD size = 0;
  return ::RegQueryValueExW(key.get(), value_name_.c_str(), nullptr, nullptr, nullptr, &size) ==
             ERROR_SUCCESS &&
         size != 0;
}

Status RunKeyAutostart::set_launch_at_login(bool enabled) {
  if (!enabled) return write_run_value(std::nullopt);
  auto executable = executable_();
  // Only the source's error text is carried over, rewrapped as an io error.
  if (!executable.ok()) return AppError::io(executable.error().text());
  // Quoted, so that a path with blanks runs as one program at sign-in.
  return write_run_value("\"" + win32::utf8(executable->wstring()) + "\"");
}

Status RunKeyAutostart::write_run_value(const std::optional<std::string>& data) {
  Key key;
  // Removal opens the key without creating it, so disabling leaves the registry untouched when the
  // key is absent.
  if (!data) {
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, KEY_SET_VALUE, key.out()) !=
        ERROR_SUCCESS) {
      return {};  // no key, so no value to remove
    }
    const LSTATUS status = ::RegDeleteValueW(key.get(), value_name_.c_str());
    // ERROR_FILE_NOT_FOUND means the value was already gone, which is the state being asked for.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return run_key_error("remove the Run value", status);
  }
  LSTATUS status =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return run_key_error("open the Run key", status);
  // The UTF-8 data is widened for the wide registry call, e.g. the 14 characters of "\"C:\\a
  // b\\x.exe\"" are written as (14+1)*2 = 30 bytes.
  const std::wstring text = win32::wide(*data);
  // The size counts the terminating NUL.
  status = ::RegSetValueExW(key.get(), value_name_.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return run_key_error("write the Run value", status);
  return {};
}

bool launch_at_login_enabled() {
  // Nothing is cached: each call reads the executable's path and opens the key afresh.
  return RunKeyAutostart(kRunKeyPath, kRunValueName, current_executable_path)
      .launch_at_login_enabled();
}

Status set_launch_at_login(bool enabled) {
  return RunKeyAutostart(kRunKeyPath, kRunValueName, current_executable_path)
      .set_launch_at_login(enabled);
}

}  // namespace hl
