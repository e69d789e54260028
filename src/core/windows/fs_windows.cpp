/*
 * Implements the file helpers on Windows with wide paths and owned handles. write_file_atomic
 * writes into a hidden, unshared temporary beside the target, named with temporary_prefix and a
 * process-ticks-counter suffix, then moves it over the target. remove_leftover_temporaries later
 * finds files with that prefix and suffix shape and deletes the plain files owned by the current
 * user, using the same handle it checked. create_folders walks the path one component at a time.
 * All failures become errors through win32::io_error, and the only shared state is the atomic
 * counter that keeps temporary names distinct across threads.
 */
#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/windows/win32.h"

namespace hl {
namespace {

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Writes in chunks of at most 1 GiB because WriteFile takes a DWORD count, and a short write loops
// on the remainder. Returns the system error code, or ERROR_SUCCESS once everything is written.
DWORD write_all(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) return ::GetLastError();
    content.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

// What every temporary of `target` is named with, before its unique suffix.
std::wstring temporary_prefix(const std::filesystem::path& target) {
  // For a target named state.json the prefix is ".state.json.". The name search in
  // remove_leftover_temporaries relies on this prefix.
  return L"." + target.filename().wstring() + L".";
}

// The unique suffix of create_temporary: "<process>-<ticks>-<counter>", decimal numbers.
bool is_temporary_suffix(std::wstring_view suffix) {
  // Accepts exactly three nonempty digit runs joined by single dashes. "12-34-5" passes; "12-34",
  // "12--3" and "-1-2-3" fail, the last two because each dash needs digits before it.
  int numbers = 0;
  std::size_t digits = 0;
  for (const wchar_t c : suffix) {
    if (c >= L'0' && c <= L'9') {
      ++digits;
    } else if (c == L'-' && digits > 0) {
      ++numbers;
      digits = 0;
    } else {
      return false;
    }
  }
  return numbers == 2 && digits > 0;
}

// This process's user, as the owner its new files get.
std::optional<std::vector<BYTE>> current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  const win32::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  // Copied out because the SID points into the token buffer, which goes away on return.
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// The open file's owner is `user`.
bool owned_by(HANDLE file, const std::vector<BYTE>& user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // The SIDs are compared byte for byte once their lengths match.
  const bool same = owner != nullptr && ::IsValidSid(owner) &&
                    ::GetLengthSid(owner) == user.size() &&
                    std::memcmp(owner, user.data(), user.size()) == 0;
  ::LocalFree(descriptor);
  return same;
}

// A new, hidden file beside the target that no other writer shares.
win32::Handle create_temporary(const std::filesystem::path& target, std::filesystem::path& temp,
                               DWORD& error) {
  // Shared by all threads, so two writes in one process within the same tick still get different
  // names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(::GetTickCount64()) + "-" +
                               std::to_string(counter.fetch_add(1));
    temp = target.parent_path() / (temporary_prefix(target) + win32::wide(suffix));
    // Share mode 0 with CREATE_NEW: the file must not exist yet, and no other handle can open it
    // while this one is open.
    win32::Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (file.valid()) return file;
    error = ::GetLastError();
    // Only a name collision retries, up to 100 times. Any other failure stops at once and leaves
    // its code in `error`.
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
  // The size is only a hint for reserving. The loop reads until ReadFile returns 0 bytes, so a
  // file that changes size during the read is still read to its end.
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
  // An empty path or an existing folder needs nothing.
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
      // A file standing where a folder should be is reported as ERROR_DIRECTORY rather than as
      // already existing.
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
  // Flushing happens only for kFlushed; otherwise the data may still sit in the system's cache
  // when the move happens.
  if (error == ERROR_SUCCESS && flush && !::FlushFileBuffers(file.get())) {
    error = ::GetLastError();
  }
  // The temporary was opened with no sharing, so it is closed before it is moved.
  file.reset();
  if (error == ERROR_SUCCESS &&
      !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = ::GetLastError();
  }
  // Any failure deletes the temporary and leaves the target as it was.
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(temp.c_str());
    return win32::io_error(error);
  }
  // The replaced file keeps the temporary's hidden mark otherwise.
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  // A missing file or folder counts as removed.
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return win32::io_error(error);
}

void remove_leftover_temporaries(const std::filesystem::path& path) {
  // A bare file name is searched for in the current folder.
  const std::filesystem::path folder = path.parent_path().empty() ? L"." : path.parent_path();
  const std::wstring prefix = temporary_prefix(path);
  const auto user = current_user_sid();
  // Without the user's SID no ownership check is possible, so nothing is removed.
  if (!user) return;
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileExW((folder / (prefix + L"*")).c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name(entry.cFileName);
    // The search pattern only narrows the listing; each name is checked again for the exact prefix
    // and the suffix shape.
    if (!name.starts_with(prefix) || !is_temporary_suffix(name.substr(prefix.size()))) continue;
    // Opened without following a link, then checked and deleted through that one handle, so what
    // is deleted is the file that was checked: a plain file of this user, nothing else.
    const win32::Handle file(::CreateFileW(
        (folder / std::wstring(name)).c_str(), READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Skips anything that failed to open, folders, links and other reparse points, non-disk files,
    // and files of any other owner.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK || !owned_by(file.get(), *user)) {
      continue;
    }
    // The file is marked for deletion through the checked handle and goes when that handle closes
    // at the end of this iteration. Failures here are ignored, as they are for the whole sweep.
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
}

}  // namespace hl
