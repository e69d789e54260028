#include "privileged/windows/engine_host_windows.h"

#include <aclapi.h>

#include <cstring>

#include "privileged/ipc/windows/user_identity.h"

namespace hl {
namespace {

// The owner of an open file is the user the helper serves, whose unelevated client made the file.
bool owned_by_the_user(HANDLE handle) {
  const auto user = ipc::served_user_sid();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!user || ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                 nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool same = owner != nullptr && ::IsValidSid(owner) &&
                    ::GetLengthSid(owner) == user->bytes().size() &&
                    std::memcmp(owner, user->bytes().data(), user->bytes().size()) == 0;
  ::LocalFree(descriptor);
  return same;
}

}  // namespace

Result<std::string> read_user_file(const std::filesystem::path& path, const HelperUser& /*user*/,
                                   std::size_t max_bytes) {
  // Read with the helper's own rights (an elevated process gets no usable token of the unelevated
  // user to act as), so only a file that user owns is taken: that keeps a link or junction in the
  // user's folder from reaching files of the administrators or the system.
  const win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
  if (!file.valid()) return AppError::io(describe(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return AppError::io(describe(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return AppError::io("it is a symbolic link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return AppError::io("it is not a regular file");
  }
  if (!owned_by_the_user(file.get())) return AppError::io("it is not owned by the user");
  const auto size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string content;
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      return AppError::io(describe(::GetLastError()));
    }
    if (got == 0) break;
    content.append(chunk, got);
    if (content.size() > max_bytes) {
      return AppError::io("it is larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  return content;
}

// The helper runs as the user already (elevated); see read_user_file for what keeps it from
// reaching further than the user could.
void with_user_file_rights(const HelperUser& /*user*/, const std::function<void()>& work) {
  work();
}

}  // namespace hl
