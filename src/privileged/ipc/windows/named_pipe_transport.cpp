#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/windows/win32.h"
#include "privileged/ipc/helper_transport.h"
#include "privileged/ipc/windows/user_identity.h"

namespace hl::ipc {
namespace {

std::string error_text(std::string_view what, DWORD error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

// One instance, byte stream, blocking, no remote clients; 64 KiB each way.
constexpr DWORD kPipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kBufferBytes = 65536;

class NamedPipeEndpoint final : public HelperEndpoint {
 public:
  NamedPipeEndpoint(std::wstring name, PSECURITY_DESCRIPTOR descriptor, UserSid served,
                    DWORD parent)
      : name_(std::move(name)),
        descriptor_(descriptor),
        served_(std::move(served)),
        parent_(parent) {}
  ~NamedPipeEndpoint() override { ::LocalFree(descriptor_); }
  NamedPipeEndpoint(const NamedPipeEndpoint&) = delete;
  NamedPipeEndpoint& operator=(const NamedPipeEndpoint&) = delete;

  // The wait is a blocking one (the connection's reads and writes are too); once the limit has
  // passed, a watch cancels it. The helper also ends with its client (prepare_helper_process).
  Result<PipeConnection> accept_client(std::chrono::milliseconds limit) override {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor_, FALSE};
    HANDLE instance = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, kPipeMode, 1,
                                         kBufferBytes, kBufferBytes, 0, &attributes);
    if (instance == INVALID_HANDLE_VALUE) {
      return AppError::io(error_text("could not create the helper endpoint", ::GetLastError()));
    }
    HANDLE raw_thread = nullptr;
    const win32::Handle arrived(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!arrived.valid() ||
        !::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                           &raw_thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(instance);
      return AppError::io(error_text("could not accept the app", error));
    }
    const win32::Handle waiting_thread(raw_thread);
    std::atomic<bool> expired{false};
    std::thread watch([&] {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
      if (::WaitForSingleObject(arrived.get(), static_cast<DWORD>(std::clamp<long long>(
                                                   wait, 0, INFINITE - 1))) != WAIT_TIMEOUT) {
        return;
      }
      expired = true;
      // Again until the wait has ended: a cancel that comes before the wait has begun is lost.
      do {
        ::CancelSynchronousIo(waiting_thread.get());
      } while (::WaitForSingleObject(arrived.get(), 10) == WAIT_TIMEOUT);
    });
    // A client that connected between the two calls is connected already.
    const bool connected =
        ::ConnectNamedPipe(instance, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
    const DWORD error = ::GetLastError();
    ::SetEvent(arrived.get());
    watch.join();
    if (connected && !expired) return PipeConnection(instance);
    ::CloseHandle(instance);
    if (expired) return no_client_within(limit);
    return AppError::io(error_text("could not accept the app", error));
  }

  // The process that started the helper, running as the user it serves: another program of that
  // user that found the pipe first is not the client this helper was started for.
  bool client_is_same_user(const PipeConnection& connection) const override {
    ULONG client = 0;
    if (!::GetNamedPipeClientProcessId(connection.handle(), &client)) return false;
    const auto peer = process_user_sid(client);
    return peer && *peer == served_ && parent_ != 0 && client == parent_;
  }

  // One instance at a time, and no new one while the client is served: nobody else can connect.
  void stop_listening() override {}

 private:
  std::wstring name_;
  PSECURITY_DESCRIPTOR descriptor_;
  UserSid served_;
  DWORD parent_;
};

}  // namespace

std::string new_helper_pipe_name() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  return format_helper_pipe_name(bytes);
}

std::string helper_endpoint_argument() {
  return new_helper_pipe_name();
}

Result<std::unique_ptr<HelperEndpoint>> new_helper_endpoint(std::string_view pipe_name) {
  if (!is_helper_pipe_name(pipe_name)) {
    return AppError::io("the helper endpoint name is not " + std::string(kHelperPipePrefix) +
                        " and 32 hex digits");
  }
  auto served = served_user_sid();
  if (!served) return AppError::io("cannot read the user SID of the helper's client");
  win32::LocalMemory<wchar_t> sid_text;
  if (!::ConvertSidToStringSidW(const_cast<BYTE*>(served->bytes().data()), sid_text.out()) ||
      sid_text.get() == nullptr) {
    return AppError::io(error_text("cannot describe the helper's user SID", ::GetLastError()));
  }
  // The served user and the system account only (the helper's own account, when elevation used
  // another one, is not the client's); medium integrity with no-write-up, so the user's
  // non-elevated client may open the pipe of its elevated helper.
  const std::wstring sddl =
      L"D:(A;;GA;;;" + std::wstring(sid_text.get()) + L")(A;;GA;;;SY)S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return AppError::io(
        error_text("could not build the helper endpoint's security descriptor", ::GetLastError()));
  }
  return std::unique_ptr<HelperEndpoint>(std::make_unique<NamedPipeEndpoint>(
      win32::wide(pipe_name), descriptor, std::move(*served), parent_process_id()));
}

Result<PipeConnection> connect_helper_pipe(std::string_view pipe_name, bool* retryable) {
  if (retryable) *retryable = false;
  if (!is_helper_pipe_name(pipe_name)) {
    return AppError::io(error_text("could not reach the helper", ERROR_INVALID_NAME));
  }
  const std::wstring name = win32::wide(pipe_name);
  HANDLE pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) return PipeConnection(pipe);
  const DWORD error = ::GetLastError();
  // Not created yet, or its one instance taken: the helper may still be starting.
  if (retryable) *retryable = error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY;
  return AppError::io(error_text("could not reach the helper", error));
}

}  // namespace hl::ipc
