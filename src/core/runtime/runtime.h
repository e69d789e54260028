#pragma once
// The task runtime: a command pool where each command runs as a plain synchronous function, a
// separate blocking pool for work that sleeps or waits on other processes (engine start and
// stop, components check, elevation, helper exchanges), and dedicated threads for the few loops
// that live as long as the process (schedule loop, connection monitor).
//
// Neither pool has a queue to wait in: a task that finds every thread busy gets a new one, so no
// number of commands stuck on a silent service can hold up one that needs no service. Each pool
// keeps a few threads once started; the others end after a short idle spell. A task that finds no
// thread at all, when none can be started, is refused at once with the reason: its poster answers
// for it, so nothing waits for a task that will never run.

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/app_error.h"
#include "core/result.h"

namespace hl {

// Starts a thread running `body` and hands it over; throws std::system_error when the system gives
// no thread. Tests put in one that fails.
using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)> body)>;

// Threads each pool keeps once started; it starts more whenever all of them are busy.
struct RuntimeOptions {
  std::size_t command_threads = 8;
  std::size_t blocking_threads = 8;
  ThreadStarter start_thread;  // none: std::jthread
};

// What the future of a blocking task holds when it was refused (no thread could be started for
// it, or the runtime was ending): it never ran. what() is the reason.
class TaskNotStarted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // does not take the pool down. When no thread can run it the task is dropped unrun and the
  // `io` error says why ("no thread could be started: ..."); the caller answers for it.
  Status spawn_command(std::function<void()> task);

  // As spawn_command, but a task no thread can be started for runs on the caller's thread: for
  // short work that must happen and that nobody waits on.
  void spawn_command_or_run_here(std::function<void()> task);

  // Runs `fn` on the blocking pool; the future carries its value or its exception. A task
  // dropped before it ran leaves the future with std::future_errc::broken_promise, one refused
  // outright with TaskNotStarted.
  template <typename F>
  auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    Status posted = post_blocking([task] { (*task)(); });
    if (posted.ok()) return future;
    std::promise<R> refused;
    refused.set_exception(std::make_exception_ptr(TaskNotStarted(posted.error().text())));
    return refused.get_future();
  }

  // Runs `fn` on the blocking pool and waits for it. A value, a Result or nothing comes back as
  // a Result; a task that threw, was dropped or was refused gives an `io` error with the
  // runtime's text.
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
  // Nothing waits on a loop: one no thread can be started for is reported on standard error.
  void spawn_loop(std::function<void(std::stop_token)> loop);

  // Stopped when the runtime starts to end: work started beside a command that the end should cut
  // short (a lookup waiting on the network) gives up on it.
  std::stop_token stop_token() const;

  std::size_t command_threads() const { return options_.command_threads; }
  std::size_t blocking_threads() const { return options_.blocking_threads; }

 private:
  Status post_blocking(std::function<void()> task);

  struct Pools;
  RuntimeOptions options_;  // the sizes only: the pools own the thread starter
  std::unique_ptr<Pools> pools_;
};

}  // namespace hl
