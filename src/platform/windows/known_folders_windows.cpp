#include "platform/windows/known_folders.h"

#include <objbase.h>

#include <string>

#include "platform/user_folders.h"

namespace hl {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && raw != nullptr && raw[0] != L'\0') folder = std::filesystem::path(raw);
  // Freed whatever the result: the call may hand back memory even when it fails.
  ::CoTaskMemFree(raw);
  return folder;
}

std::optional<std::filesystem::path> temporary_folder() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Windows 11 and later servers only: where it exists an elevated process gets a folder of its
  // own.
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n =
      get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

std::filesystem::path system_windows_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows");
  return std::filesystem::path(std::wstring(buffer, n));
}

std::filesystem::path download_directory() {
  if (auto downloads = known_folder(FOLDERID_Downloads)) return *downloads;
  if (auto profile = known_folder(FOLDERID_Profile)) return *profile;
  return temporary_folder().value_or(std::filesystem::path(L"."));
}

}  // namespace hl
