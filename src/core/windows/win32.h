#pragma once
// Small pieces every Windows backend needs: UTF-8 and UTF-16 text at the system calls, owned
// handles, and system error codes turned into errors.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/app_error.h"
#include "core/text.h"

namespace hl::win32 {

// The wide form the W calls take; invalid UTF-8 becomes U+FFFD.
inline std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16_lossy(utf8);
  return std::wstring(units.begin(), units.end());
}

// UTF-8 from what the system gave; unpaired surrogates become U+FFFD.
inline std::string utf8(std::wstring_view text) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The system's text for an error code, without its trailing line break and full stop.
inline std::string error_message(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

// `io` with the system's text and the code: "<text> (os error N)".
inline AppError io_error(DWORD code) {
  return app_error_from_io_error(std::error_code(static_cast<int>(code), std::system_category()));
}

// True in a process Wine runs: its ntdll names its version.
inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A kernel handle closed when its owner goes away. Both null and INVALID_HANDLE_VALUE mean none,
// since the calls that make handles report failure with one or the other.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Memory the system allocated with LocalAlloc for the caller, released with LocalFree.
template <typename T>
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (pointer_ != nullptr) ::LocalFree(pointer_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;

  T* get() const { return pointer_; }
  T** out() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace hl::win32
