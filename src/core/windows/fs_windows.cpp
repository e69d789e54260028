#include <atomic>
#include <string>

#include "core/fs.h"
#include "core/windows/win32.h"

namespace hl {
namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD write_all(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) return ::GetLastError();
    content.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

// A new, hidden file beside the target that no other writer shares.
win32::Handle create_temporary(const std::filesystem::path& target, std::filesystem::path& temp,
                               DWORD& error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(::GetTickCount64()) + "-" +
                               std::to_string(counter.fetch_add(1));
    temp = target.parent_path() / (L"." + target.filename().wstring() + L"." + win32::wide(suffix));
    win32::Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (file.valid()) return file;
    error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return win32::io_error(::GetLastError());
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return win32::io_error(::GetLastError());
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

// The folder's own access rules come from where it is made (the user's profile is the user's
// alone), so `mode` has no Windows counterpart.
Status create_folders(const std::filesystem::path& folder, std::filesystem::perms /*mode*/) {
  if (folder.empty() || is_folder(folder)) return {};
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (part.empty() || prefix == prefix.root_path() || prefix == prefix.root_name()) continue;
    if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
      // Something is there already (a drive root answers "access denied"): fine when a folder.
      if (is_folder(prefix)) continue;
      return win32::io_error(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    }
    return win32::io_error(error);
  }
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::filesystem::perms /*mode*/, FileDurability durability) {
  const bool flush = durability == FileDurability::kFlushed;
  HL_TRY_VOID(create_folders(path.parent_path()));
  std::filesystem::path temp;
  DWORD error = ERROR_SUCCESS;
  win32::Handle file = create_temporary(path, temp, error);
  if (!file.valid()) return win32::io_error(error);
  error = write_all(file.get(), content);
  if (error == ERROR_SUCCESS && flush && !::FlushFileBuffers(file.get())) {
    error = ::GetLastError();
  }
  file.reset();
  if (error == ERROR_SUCCESS &&
      !::MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0))) {
    error = ::GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(temp.c_str());
    return win32::io_error(error);
  }
  // The replaced file keeps the temporary's hidden mark otherwise.
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return win32::io_error(error);
}

}  // namespace hl
