#pragma once
// The window system as the process entry sees it. The entry does not know which window system
// runs: a desktop window, or none at all (the null shell), so the window can arrive without
// touching the entry.

#include <functional>
#include <memory>

#include "app/app_context.h"
#include "core/result.h"
#include "core/runtime/runtime.h"

namespace hl {

class Shell {
 public:
  virtual ~Shell() = default;

  // Builds the generated application context (configuration, window, security policy, window
  // permissions, embedded assets). Runs on its own thread with an 8 MiB stack; a failure is fatal
  // for the process.
  virtual Status build_context() = 0;

  // Registers `ctx` as the managed state commands receive, installs the command dispatcher (whose
  // commands run on `runtime`), creates the window, calls `setup` once and runs the event loop on
  // the calling thread until the window closes. A failure to run is returned.
  virtual Status run(const AppContext& ctx, Runtime& runtime,
                     const std::function<void()>& setup) = 0;

  // Another process of the application holds the data folder: asks its window to come forward,
  // in place of a second window. True when a running window was asked; false when none can be
  // (no session bus, or the holder shows no window).
  virtual bool present_running_instance() = 0;
};

// No window: runs the setup hook, then serves nothing until SIGINT or SIGTERM arrives, which plays
// the part of closing the window. Constructing it blocks those two signals in the calling thread,
// so it must be made on the main thread before any other thread starts (threads inherit the
// mask); they are then taken only by `run`.
class NullShell final : public Shell {
 public:
  NullShell();
  Status build_context() override { return {}; }
  Status run(const AppContext& ctx, Runtime& runtime, const std::function<void()>& setup) override;
  bool present_running_instance() override { return false; }
};

}  // namespace hl
