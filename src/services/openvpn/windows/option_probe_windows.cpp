/*
 * Windows versions of the two probes: the file's identity comes from a handle opened for
 * attributes only, and the help text comes through the helper's waited run.
 */
#include <windows.h>

#include "core/windows/win32.h"
#include "privileged/engine_host.h"
#include "services/openvpn/option_probe.h"

namespace hl {

std::optional<ExecutableIdentity> executable_identity(const std::filesystem::path& file) {
  // Opened with full sharing so that a running or replaceable engine is not locked out; backup
  // semantics let the call open a directory as well.
  const win32::Handle handle(::CreateFileW(
      file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(handle.get(), &info) ||
      !::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  const auto join = [](DWORD high, DWORD low) {
    // E.g. high 1 and low 2 give 4294967298.
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  // These times are FILE_BASIC_INFO's 100-nanosecond ticks; the cache only compares them for
  // equality, so the unit does not change its answers.
  return ExecutableIdentity{info.dwVolumeSerialNumber,
                            join(info.nFileIndexHigh, info.nFileIndexLow),
                            basic.ChangeTime.QuadPart, basic.LastWriteTime.QuadPart,
                            join(info.nFileSizeHigh, info.nFileSizeLow)};
}

// The helper's waited run, in the client's own process: no input, both streams captured and
// bounded, the engine and what it starts ended at the time limit.
std::optional<std::string> run_engine_help(const std::filesystem::path& engine,
                                           std::chrono::milliseconds timeout) {
  auto run = run_engine_waited(engine, {"--help"}, engine.parent_path(), std::nullopt, timeout);
  if (!run.ok() || run.value().wait_failure) return std::nullopt;
  return run.value().out + run.value().err;
}

}  // namespace hl
