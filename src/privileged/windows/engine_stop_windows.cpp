#include "privileged/windows/engine_host_windows.h"

#include "privileged/windows/engine_records.h"

namespace hl {
namespace {

// Ends the process and waits up to kGentleStopLimit for it; true once it has ended. (The engine
// has no console to be asked gently through, so the stop is always the forced one.)
bool end_process(HANDLE process) {
  ::TerminateProcess(process, 1);
  return ::WaitForSingleObject(
             process, static_cast<DWORD>(std::chrono::milliseconds(kGentleStopLimit).count())) ==
         WAIT_OBJECT_0;
}

}  // namespace

Result<RecordedStop> stop_engine_recorded_in(const std::optional<std::filesystem::path>& folder,
                                             std::uint32_t pid) {
  if (pid == 0) return AppError::invalid_input("0 is not a PID");
  if (auto engine = folder ? engine_recorded_in(*folder) : std::nullopt;
      engine && engine->record.pid == pid) {
    if (!end_process(engine->process.get())) {
      return AppError::command("could not stop PID " + std::to_string(pid) + ": error " +
                               std::to_string(::GetLastError()));
    }
    return RecordedStop{EngineStop::Stopped, engine->record};
  }
  // Every user may list the system's processes, so telling a running one from none says nothing
  // new; one that may not even be opened runs all the same.
  const win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) {
    return RecordedStop{::GetLastError() == ERROR_INVALID_PARAMETER ? EngineStop::NoSuchProcess
                                                                    : EngineStop::NotAnEngine};
  }
  return RecordedStop{has_ended(process.get()) ? EngineStop::NoSuchProcess
                                               : EngineStop::NotAnEngine};
}

Status end_engine_recorded_in(const std::filesystem::path& folder) {
  const auto engine = engine_recorded_in(folder);
  if (!engine || end_process(engine->process.get())) return {};
  return AppError::command("could not stop PID " + std::to_string(engine->record.pid) +
                           ", the engine started earlier");
}

// The force flag makes no difference: every stop is the forced one (end_process).
Result<EngineStop> stop_user_engine(const HelperUser& user, std::uint32_t pid, bool /*force*/) {
  const auto folder = trusted_run_folder(user);
  auto stop = stop_engine_recorded_in(folder, pid);
  if (!stop.ok()) return std::move(stop).error();
  // Its files go now that it has ended, and only while they are its own: her other session may
  // have started the next engine in the meantime.
  if (stop->outcome == EngineStop::Stopped) remove_ended_engine_files(*folder, stop->engine);
  return stop->outcome;
}

Status end_user_engine(const HelperUser& user) {
  const auto folder = trusted_run_folder(user);
  return folder ? end_engine_recorded_in(*folder) : Status{};
}

}  // namespace hl
