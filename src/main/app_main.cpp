#include "main/app_main.h"

#include <pthread.h>

#include <exception>
#include <iostream>
#include <utility>

#include "app/app_context.h"
#include "core/folder_lock.h"

namespace hl {
namespace {

void report_fatal(const std::string& line) {
  std::cerr << line << '\n';
  std::cerr.flush();
}

struct ContextBuild {
  Shell* shell = nullptr;
  Status outcome;
};

void* build_context_thread(void* arg) {
  auto* build = static_cast<ContextBuild*>(arg);
  try {
    build->outcome = build->shell->build_context();
  } catch (const std::exception& e) {
    build->outcome = AppError::command(e.what());
  } catch (...) {
    build->outcome = AppError::command("unknown failure");
  }
  return nullptr;
}

enum class ThreadStart { Started, NotCreated };

// Runs the shell's context build on a thread with an 8 MiB stack and waits for it.
ThreadStart run_on_big_stack(ContextBuild& build) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadStart::NotCreated;
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, kContextThreadStackSize) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &build) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return ThreadStart::NotCreated;
  pthread_join(thread, nullptr);
  return ThreadStart::Started;
}

int run_window_application(const EntryServices& services) {
  // The shell comes first: nothing else may have started a thread yet (see NullShell).
  std::unique_ptr<Shell> shell = services.make_shell();

  std::filesystem::path folder = services.data_folder();
  // One writer per data folder, for the life of the process: a second start would undo the
  // first's changes with its own older copy of the state.
  Result<std::optional<FolderLock>> locked = FolderLock::take(folder);
  if (!locked) {
    report_fatal("failed to initialise application state: " + debug_app_error(locked.error()));
    return kStartupFailureExitCode;
  }
  const std::optional<FolderLock> lock = std::move(locked).value();
  if (!lock) {
    if (shell->present_running_instance()) return 0;
    report_fatal(already_running_text(folder));
    return kStartupFailureExitCode;
  }
  services.set_config_directory(folder / "vpn");

  auto built = new_app_context(std::move(folder), services.default_base_url, *services.probes);
  if (!built) {
    report_fatal("failed to initialise application state: " + debug_app_error(built.error()));
    return kStartupFailureExitCode;
  }
  AppContext ctx = std::move(built).value();

  ContextBuild build{shell.get(), {}};
  if (run_on_big_stack(build) == ThreadStart::NotCreated) {
    report_fatal("unable to create thread with 8MiB stack");
    return kStartupFailureExitCode;
  }
  if (!build.outcome) {
    report_fatal("the generated application context failed fatally during creation: " +
                 display_app_error(build.outcome.error()));
    return kStartupFailureExitCode;
  }

  // Threads start only now, after the shell has set up the main thread.
  Runtime runtime(services.runtime);
  const ConnectionTasks& tasks = services.tasks;
  Status ran =
      shell->run(ctx, runtime, [&ctx, &tasks, &runtime] { setup_app(ctx, tasks, runtime); });
  if (!ran) {
    report_fatal("error while running Harrowlyne: " + debug_app_error(ran.error()));
    return kStartupFailureExitCode;
  }

  // Detached tasks may still be saving the state: wait for the one in progress and end the
  // process while holding the lock, so no later save is cut off half way.
  auto hold = ctx->state.lock();
  services.finish(0);
  return 0;
}

}  // namespace

std::string already_running_text(const std::filesystem::path& data_folder) {
  return "Harrowlyne is already running with the data folder " + data_folder.string() +
         "; close it first.";
}

int app_main(std::span<const std::string> args, const EntryServices& services) {
  if (auto helper = scan_helper_arguments(args)) {
    return services.run_privileged_helper(*helper);
  }
  if (names_helper_switch(args)) {
    report_fatal(std::string(kHelperUsageMessage));
    return kHelperUsageExitCode;
  }
  if (auto refusal = elevated_window_refusal()) {
    report_fatal(*refusal);
    return kStartupFailureExitCode;
  }
  return run_window_application(services);
}

void setup_app(const AppContext& ctx, const ConnectionTasks& tasks, Runtime& runtime) {
  if (tasks.use_runtime) tasks.use_runtime(runtime);
  if (tasks.run_schedule_loop) {
    runtime.spawn_loop(
        [ctx, run = tasks.run_schedule_loop](std::stop_token stop) { run(ctx, stop); });
  }
  runtime.spawn_command_or_run_here([ctx, tasks] { poll_startup_connection_task(ctx, tasks); });
}

void poll_startup_connection_task(AppContext ctx, const ConnectionTasks& tasks) {
  if (tasks.spawn_connection_monitor) tasks.spawn_connection_monitor(ctx);
}

}  // namespace hl
