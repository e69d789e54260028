#include <windows.h>

#include <bcrypt.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>

#include "core/windows/win32.h"
#include "privileged/ipc/windows/user_identity.h"

namespace hl::ipc {

std::optional<UserSid> token_user_sid(HANDLE token) {
  // TOKEN_USER and the SID it points to fit in 256 bytes; the buffer keeps the pointer's alignment.
  alignas(TOKEN_USER) BYTE buffer[256] = {};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer);
  const auto* sid = static_cast<const BYTE*>(user->User.Sid);
  if (sid == nullptr) return std::nullopt;
  const BYTE sub_authorities = sid[1];
  if (sub_authorities > 62) return std::nullopt;
  const std::size_t length = 8 + 4 * std::size_t{sub_authorities};
  // The SID lies inside the buffer; one that claims to reach past it is not trusted.
  if (sid < buffer || sid + length > buffer + sizeof buffer) return std::nullopt;
  return UserSid(std::vector<BYTE>(sid, sid + length));
}

std::optional<UserSid> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  const win32::Handle token(raw);
  return token_user_sid(token.get());
}

std::optional<UserSid> process_user_sid(DWORD pid) {
  const win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return std::nullopt;
  const win32::Handle token(raw);
  return token_user_sid(token.get());
}

namespace {

// The creation time of a process opened with limited query rights; 0 when unknown.
std::uint64_t created_at(HANDLE process) {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return (std::uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime;
}

}  // namespace

DWORD parent_process_id() {
  const win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more && parent == 0;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  if (parent == 0) return 0;
  const win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
  if (!process.valid()) return 0;
  const std::uint64_t parent_start = created_at(process.get());
  const std::uint64_t own_start = created_at(::GetCurrentProcess());
  if (parent_start == 0 || own_start == 0 || parent_start > own_start) return 0;
  return parent;
}

std::optional<UserSid> served_user_sid() {
  // Read while the client still runs, that is at the helper's start, and kept.
  static const std::optional<UserSid> served = []() -> std::optional<UserSid> {
    if (const DWORD parent = parent_process_id(); parent != 0) {
      if (auto user = process_user_sid(parent)) return user;
    }
    return current_user_sid();
  }();
  return served;
}

void fill_random(std::uint8_t* bytes, std::size_t size) {
  using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);
  static const ProcessPrngFn process_prng = [] {
    const HMODULE module =
        ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
  }();
  if (process_prng != nullptr && process_prng(bytes, size)) return;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return;
  }
  // A name that is not random would let another program guess the helper's pipe.
  std::abort();
}

}  // namespace hl::ipc
