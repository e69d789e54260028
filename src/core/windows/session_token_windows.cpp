/*
 * Protects session tokens with DPAPI for storage and reads them back. protect_session_token
 * encrypts the token with kPurpose as extra entropy, base64-encodes the result on one line and
 * prefixes kMarker. unprotect_session_token reverses those steps and gives nothing when the marker
 * is missing, the base64 is bad or DPAPI refuses. OwnedBlob frees the output buffers that DPAPI
 * allocates.
 */
#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include "core/session_token.h"
#include "core/windows/win32.h"

namespace hl {
namespace {

// Stored text without this prefix is not treated as protected and yields nothing.
constexpr std::string_view kMarker = "dpapi:";
// Binds the protected bytes to this use: another program of the same user that asks DPAPI to
// unprotect them without this value gets nothing.
constexpr char kPurpose[] = "harrowlyne session token";

// The const_cast only satisfies the DATA_BLOB type; the blobs built here are passed only as
// inputs.
DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

DATA_BLOB purpose() {
  // sizeof counts the terminating NUL, so one is subtracted to bind the text alone.
  return blob_of(std::string_view(kPurpose, sizeof kPurpose - 1));
}

// The output blob of a CryptProtectData or CryptUnprotectData call, freed with LocalFree.
struct OwnedBlob {
  DATA_BLOB blob{};
  ~OwnedBlob() { ::LocalFree(blob.pbData); }
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
  }
};

}  // namespace

Result<std::string> protect_session_token(std::string_view token) {
  DATA_BLOB in = blob_of(token);
  DATA_BLOB entropy = purpose();
  OwnedBlob out;
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
  if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    return win32::io_error(::GetLastError());
  }
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call, with no buffer, only reports the length to allocate.
  if (!::CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, flags, nullptr, &length)) {
    return win32::io_error(::GetLastError());
  }
  std::string text(length, '\0');
  if (!::CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, flags, text.data(), &length)) {
    return win32::io_error(::GetLastError());
  }
  // Trimmed to the length the second call reports, which drops the room the sizing call left for a
  // terminator.
  text.resize(length);
  return std::string(kMarker) + text;
}

std::optional<std::string> unprotect_session_token(std::string_view stored) {
  if (!stored.starts_with(kMarker)) return std::nullopt;
  const std::string text(stored.substr(kMarker.size()));
  DWORD length = 0;
  // Uses the same size-then-fill pattern as the encoding side, here with the decoded byte count.
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &length, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string bytes(length, '\0');
  if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &length, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(length);
  DATA_BLOB in = blob_of(bytes);
  DATA_BLOB entropy = purpose();
  OwnedBlob out;
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob)) {
    // Any failure, such as data protected with other entropy, gives nothing rather than an error.
    return std::nullopt;
  }
  return std::string(out.bytes());
}

}  // namespace hl
