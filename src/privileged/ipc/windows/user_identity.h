#pragma once
// Who a process runs as (its token's user SID), and the system's random bytes: what the helper's
// named pipe needs to admit only its own client.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <windows.h>

namespace hl::ipc {

// The raw bytes of a security identifier: 8 bytes of header and 4 per sub-authority. Two are the
// same user exactly when their bytes are equal.
class UserSid {
 public:
  explicit UserSid(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<BYTE>& bytes() const { return bytes_; }
  friend bool operator==(const UserSid&, const UserSid&) = default;

 private:
  std::vector<BYTE> bytes_;
};

// The user of a token opened for query; none when it cannot be read.
std::optional<UserSid> token_user_sid(HANDLE token);
// The user of this process.
std::optional<UserSid> current_user_sid();
// The user of another process, opened with limited query rights.
std::optional<UserSid> process_user_sid(DWORD pid);

// The user the helper serves: the user of the process that started it (its one client), read once
// from that process's token, else (no such process, or no token to read) the helper's own user.
// Elevation usually keeps the account, and the two are the same; a standard user who approves
// the prompt with an administrator's password gets a helper running as that administrator, while
// the client that asked runs as the user.
std::optional<UserSid> served_user_sid();

// The process that started this one, when it still runs: its ID from the system's process list,
// confirmed by a start time before this process's own (so a reused ID is not taken for it); 0
// otherwise.
DWORD parent_process_id();

// Fills `size` bytes from the system's random source: ProcessPrng where the system has it (loaded
// at run time), else BCryptGenRandom.
void fill_random(std::uint8_t* bytes, std::size_t size);

}  // namespace hl::ipc
