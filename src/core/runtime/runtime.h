#pragma once
// The task runtime: a command pool where each command runs as a plain synchronous function, a
// separate blocking pool for work that sleeps or waits on other processes (engine start and
// stop, components check, elevation, helper exchanges), and dedicated threads for the few loops
// that live as long as the process (schedule loop, connection monitor).
//
// Neither pool has a queue to wait in: a task that finds every thread busy gets a new one, so no
// number of commands stuck on a silent service can hold up one that needs no service. Each pool
// keeps a few threads once started; the others end after a short idle spell.

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "core/app_error.h"
#include "core/result.h"

namespace hl {

// Threads each pool keeps once started; it starts more whenever all of them are busy.
struct RuntimeOptions {
  std::size_t command_threads = 8;
  std::size_t blocking_threads = 8;
};

namespace detail {

template <typename R>
struct BlockingResult {
  using type = Result<R>;
};
template <>
struct BlockingResult<void> {
  using type = Status;
};
template <typename U>
struct BlockingResult<Result<U>> {
  using type = Result<U>;
};

// The runtime's own description of a task that did not run to its end.
std::string describe_task_failure(std::exception_ptr failure);

}  // namespace detail

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Fires stop_token(), stops the loops (their stop tokens fire) and joins them, then lets running
  // tasks finish; queued blocking tasks that never started are dropped, and their waiters see that.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the command pool. An exception escaping it is reported on standard error and
  // does not take the pool down.
  void spawn_command(std::function<void()> task);

  // Runs `fn` on the blocking pool; the future carries its value or its exception. A task
  // dropped before it ran leaves the future with std::future_errc::broken_promise.
  template <typename F>
  auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    post_blocking([task] { (*task)(); });
    return future;
  }

  // Runs `fn` on the blocking pool and waits for it. A value, a Result or nothing comes back as
  // a Result; a task that threw or was dropped gives an `io` error with the runtime's text.
  template <typename F>
  auto run_blocking(F&& fn) {
    auto future = spawn_blocking(std::forward<F>(fn));
    return join_blocking(future);
  }

  template <typename R>
  static typename detail::BlockingResult<R>::type join_blocking(std::future<R>& future) {
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return Status();
      } else {
        return future.get();
      }
    } catch (...) {
      return AppError::io(detail::describe_task_failure(std::current_exception()));
    }
  }

  // Runs `loop` on a thread of its own until it returns; the runtime's destructor requests stop.
  void spawn_loop(std::function<void(std::stop_token)> loop);

  // Stopped when the runtime starts to end: work started beside a command that the end should cut
  // short (a lookup waiting on the network) gives up on it.
  std::stop_token stop_token() const;

  std::size_t command_threads() const { return options_.command_threads; }
  std::size_t blocking_threads() const { return options_.blocking_threads; }

 private:
  void post_blocking(std::function<void()> task);

  struct Pools;
  RuntimeOptions options_;
  std::unique_ptr<Pools> pools_;
};

}  // namespace hl
