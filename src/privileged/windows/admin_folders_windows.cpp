#include "privileged/windows/engine_host_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cstring>

#include "privileged/ipc/windows/user_identity.h"

namespace hl {
namespace {

// A security descriptor made from its text form, released with LocalFree.
class Descriptor {
 public:
  explicit Descriptor(const std::wstring& sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ~Descriptor() { ::LocalFree(descriptor_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return descriptor_ ? &attributes_ : nullptr;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Owned by the administrators, changeable only by them and the system, with `extra` entries (what
// others may do) after theirs; a folder passes all of them on to what is made inside it.
std::wstring admin_descriptor(const std::wstring& extra, bool folder) {
  const std::wstring inherit = folder ? L"OICI" : L"";
  return L"O:BAD:P(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)" + extra;
}

// The owner of an open file or folder is the administrators' group or the system.
bool owned_by_administrators(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = owner != nullptr && (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                      ::IsWellKnownSid(owner, WinLocalSystemSid));
#ifdef HARROWLYNE_TEST_BUILD
  // Wine keeps no owners: every file there is the running user's, whatever was asked for. A test
  // build under Wine takes the helper's own account as the administrators.
  if (!trusted && owner != nullptr && win32::running_under_wine()) {
    const auto self = ipc::current_user_sid();
    trusted = self && ::IsValidSid(owner) && ::GetLengthSid(owner) == self->bytes().size() &&
              std::memcmp(owner, self->bytes().data(), self->bytes().size()) == 0;
  }
#endif
  ::LocalFree(descriptor);
  return trusted;
}

// Moves what stands at `path` aside, to a name of its own beside it ("<name>.untrusted-<hex>"),
// where its owner keeps it. `why` says what was wrong with it.
Status move_aside(const std::filesystem::path& path, const std::string& why) {
  std::array<std::uint8_t, 8> random{};
  ipc::fill_random(random.data(), random.size());
  std::wstring suffix = L".untrusted-";
  for (const std::uint8_t byte : random) {
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 15];
  }
  const std::filesystem::path aside = path.wstring() + suffix;
  // A link or junction is moved itself, never what it points at.
  if (!::MoveFileExW(path.c_str(), aside.c_str(), 0)) {
    return AppError::io(why + "; it could not be moved aside: " + describe(::GetLastError()));
  }
  return {};
}

}  // namespace

std::string describe(DWORD error) {
  return win32::error_message(error) + " (error " + std::to_string(error) + ")";
}

Status check_admin_folder(const std::filesystem::path& path) {
  const win32::Handle folder(
      ::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) {
    return AppError::io("could not open " + win32::utf8(path.wstring()) + ": " +
                        describe(::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return AppError::io(win32::utf8(path.wstring()) + " is not a plain folder");
  }
  if (!owned_by_administrators(folder.get())) {
    return AppError::io(win32::utf8(path.wstring()) + " is not owned by the administrators");
  }
  return {};
}

Status ensure_admin_folder(const std::filesystem::path& path, const std::wstring& extra) {
  Descriptor descriptor(admin_descriptor(extra, true));
  // Twice at most: someone who makes it again at once is not outrun in a loop.
  for (int attempt = 0;; ++attempt) {
    if (::CreateDirectoryW(path.c_str(), descriptor.attributes())) return check_admin_folder(path);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return AppError::io("could not create " + win32::utf8(path.wstring()) + ": " +
                          describe(::GetLastError()));
    }
    Status trusted = check_admin_folder(path);
    if (trusted.ok() || attempt == 1) return trusted;
    HL_TRY_VOID(move_aside(path, trusted.error().text()));
  }
}

Status write_new_file(const std::filesystem::path& path, std::string_view content,
                      const std::wstring& extra) {
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return AppError::io("could not replace " + win32::utf8(path.filename().wstring()) + ": " +
                        describe(::GetLastError()));
  }
  Descriptor descriptor(admin_descriptor(extra, false));
  const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, descriptor.attributes(),
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return AppError::io("could not create " + win32::utf8(path.filename().wstring()) + ": " +
                        describe(::GetLastError()));
  }
  DWORD written = 0;
  if (!content.empty() && (!::WriteFile(file.get(), content.data(),
                                        static_cast<DWORD>(content.size()), &written, nullptr) ||
                           written != content.size())) {
    return AppError::io("could not write " + win32::utf8(path.filename().wstring()) + ": " +
                        describe(::GetLastError()));
  }
  return {};
}

win32::Handle open_admin_file(const std::filesystem::path& path) {
  Descriptor descriptor(admin_descriptor(L"", false));
  // Never one the folder's entries would let its user open.
  if (descriptor.attributes() == nullptr) return {};
  return win32::Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, descriptor.attributes(),
                                     OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace hl
