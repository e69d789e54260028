#include <windows.h>

#include <thread>

#include "privileged/engine_host.h"
#include "privileged/ipc/windows/user_identity.h"

namespace hl {

std::optional<std::string> prepare_helper_process() {
  // No system dialog for a missing disk or a crash: nobody would see it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // The helper ends with its client, however that ends: a thread waits for the client process.
  const DWORD parent = ipc::parent_process_id();
  if (parent == 0) return std::string(kHelperClientGone);
  HANDLE client = ::OpenProcess(SYNCHRONIZE, FALSE, parent);
  if (client == nullptr) return std::string(kHelperClientGone);
  std::thread([client] {
    ::WaitForSingleObject(client, INFINITE);
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }).detach();
  return std::nullopt;
}

// The helper is not ended with its client by a signal here: nothing to defer.
ParentDeathDeferred::ParentDeathDeferred() = default;
ParentDeathDeferred::~ParentDeathDeferred() = default;

bool EngineStartScope::client_left() const {
  if (client_ == ipc::kInvalidPipeHandle) return false;
  if (::PeekNamedPipe(client_, nullptr, 0, nullptr, nullptr, nullptr)) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace hl
