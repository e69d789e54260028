#pragma once
// The process entry: helper mode or window application, and the window application's start-up.
//
// Everything the entry calls in other subsystems comes in through `EntryServices`, so the entry is
// the same whichever window system, helper or connection machinery is linked, and tests can drive
// it with fakes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/app_context.h"
#include "app/engine_probes.h"
#include "core/runtime/runtime.h"
#include "main/helper_args.h"
#include "shell/shell.h"

namespace hl {

// Exit code of every start-up failure of the window application.
inline constexpr int kStartupFailureExitCode = 101;
// Stack of the thread that builds the generated application context.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// The two long-lived tasks of the window application, owned by connection management.
struct ConnectionTasks {
  // Hands the connection flows the runtime (blocking pool, task threads); called first.
  std::function<void(Runtime&)> use_runtime;
  // The schedule loop's body; does not return while the process runs (until `stop`).
  std::function<void(AppContext, std::stop_token stop)> run_schedule_loop;
  // Starts the connection monitor with its own handle on the context and returns at once.
  std::function<void(const AppContext&)> spawn_connection_monitor;
};

struct EntryServices {
  // Runs the privileged helper in this process and gives its exit code.
  std::function<int(const HelperArguments&)> run_privileged_helper;
  // Stores the process-wide engine working folder.
  std::function<void(const std::filesystem::path&)> set_config_directory;
  std::function<std::filesystem::path()> data_folder;
  std::string default_base_url;
  std::shared_ptr<const EngineProbes> probes;
  ConnectionTasks tasks;
  // Made first in window mode, on the main thread, before any task starts.
  std::function<std::unique_ptr<Shell>()> make_shell;
  RuntimeOptions runtime;
  // Ends the process after the event loop. It is called while the state lock is held, so that a
  // save in progress completes and no later one starts; the process must end without running
  // static destructors, since detached tasks still run.
  std::function<void(int)> finish;
};

// The process entry. `args` are the arguments after the program name. Returns the exit code: the
// helper's in helper mode, 101 after a start-up failure (its message written to standard error);
// in window mode otherwise `finish` ends the process, and 0 is returned only when it did not.
// Window mode holds the data folder's lock for the life of the process (helper mode never takes
// it); when another process holds it, the shell asks that one's window to come forward and the
// start ends with 0, or, with no window answering, with 101 and `already_running_text`.
int app_main(std::span<const std::string> args, const EntryServices& services);

// What a start on a data folder in use says: the folder, and what to do.
std::string already_running_text(const std::filesystem::path& data_folder);

// The window application's setup hook: hands the connection flows the runtime, spawns the schedule
// loop on a thread of its own, then the start-up task on the command pool. Both are detached; it
// never fails.
void setup_app(const AppContext& ctx, const ConnectionTasks& tasks, Runtime& runtime);

// The start-up task: hands the context to the monitor spawner once and ends.
void poll_startup_connection_task(AppContext ctx, const ConnectionTasks& tasks);

}  // namespace hl
