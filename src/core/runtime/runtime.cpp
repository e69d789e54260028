#include "core/runtime/runtime.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/runtime/clock.h"

namespace hl {

namespace detail {

std::string describe_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const TaskNotStarted& e) {
    return e.what();
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) return "the background task was cancelled";
    return std::string("the background task failed: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("the background task failed: ") + e.what();
  } catch (...) {
    return "the background task failed with an unknown exception";
  }
}

}  // namespace detail

namespace {

void report_escaped_exception(const char* where) {
  std::string text = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "harrowlyne: %s: %s\n", where, text.c_str());
  std::fflush(stderr);
}

// An exception escaping `task` is reported, never passed on.
template <typename F>
void run_guarded(const F& task, const char* where) {
  try {
    task();
  } catch (...) {
    report_escaped_exception(where);
  }
}

constexpr const char* kCommandEscape = "a command task ended with an unhandled exception";

std::string no_thread_text(const std::system_error& failure) {
  return "no thread could be started: " + failure.code().message();
}

std::jthread start_jthread(std::function<void(std::stop_token)> body) {
  return std::jthread(std::move(body));
}

}  // namespace

// A pool with no queue to wait in: a task that finds no idle thread gets a thread of its own, so
// no number of tasks stuck on slow requests holds up the next one. Threads start when first
// needed; the first `warm` stay for the life of the pool, the others end after an idle spell.
class ElasticPool {
 public:
  ElasticPool(std::size_t warm, const ThreadStarter& start_thread)
      : warm_(warm), start_thread_(start_thread) {}
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;
  ~ElasticPool() { shutdown(true); }

  // Hands `task` to a thread. A task no thread will ever run is dropped unrun and the error says
  // why, so that its poster answers for it (a waiter would otherwise wait for ever).
  Status post(std::function<void()> task) {
    std::function<void()> unrun;  // declared first: destroyed once the lock is let go
    std::lock_guard hold(mutex_);
    if (dropping_) {
      unrun = std::move(task);
      return AppError::io("the task was not started: the runtime is ending");
    }
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
      wake_.notify_one();
      return Status();
    }
    try {
      start_thread_([this](std::stop_token) { work(); }).detach();
      ++threads_;
    } catch (const std::system_error& e) {
      // No new thread to be had: a running one takes the task when it is done with its own.
      if (threads_ > 0) return Status();
      unrun = std::move(queue_.back());
      queue_.pop_back();
      return AppError::io(no_thread_text(e));
    }
    return Status();
  }

  // Waits for every thread to end: with `drain` the tasks already given (and those they give)
  // still run, otherwise the ones not yet started are dropped.
  void shutdown(bool drain) {
    std::deque<std::function<void()>> dropped;
    std::unique_lock hold(mutex_);
    stopping_ = true;
    if (!drain) {
      dropping_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
    ended_.wait(hold, [this] { return threads_ == 0; });
    dropping_ = true;  // nothing runs after the end
    hold.unlock();
    dropped.clear();  // outside the lock: a dropped task's state may post again
  }

 private:
  // Idle threads beyond the warm ones end after this long without work.
  static constexpr std::chrono::seconds kIdleEnd{10};

  void work() {
    std::unique_lock hold(mutex_);
    for (;;) {
      if (queue_.empty()) {
        if (stopping_) break;
        ++idle_;
        const auto ready = [this] { return !queue_.empty() || stopping_; };
        bool woken = true;
        if (threads_ > warm_) {
          woken = wake_.wait_for(hold, kIdleEnd, ready);
        } else {
          wake_.wait(hold, ready);
        }
        --idle_;
        if (!woken && threads_ > warm_) break;
        continue;
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      task();
      task = nullptr;
      hold.lock();
    }
    --threads_;
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  const std::size_t warm_;
  const ThreadStarter& start_thread_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool dropping_ = false;
};

struct Runtime::Pools {
  Pools(std::size_t commands, std::size_t blocking, ThreadStarter starter)
      : start_thread(starter ? std::move(starter) : ThreadStarter(start_jthread)),
        command(commands, start_thread),
        blocking_pool(blocking, start_thread) {}
  const ThreadStarter start_thread;  // before the pools, which use it
  std::stop_source ending;
  ElasticPool command;
  ElasticPool blocking_pool;
  std::mutex loops_mutex;
  std::vector<std::jthread> loops;
};

Runtime::Runtime(RuntimeOptions options)
    : options_{options.command_threads, options.blocking_threads, {}},
      pools_(std::make_unique<Pools>(options.command_threads, options.blocking_threads,
                                     std::move(options.start_thread))) {}

Runtime::~Runtime() {
  pools_->ending.request_stop();
  std::vector<std::jthread> loops;
  {
    std::lock_guard lock(pools_->loops_mutex);
    loops.swap(pools_->loops);
  }
  for (auto& loop : loops)
    loop.request_stop();
  loops.clear();  // joins
  // Commands may be waiting on blocking tasks, so the command pool drains first.
  pools_->command.shutdown(true);
  pools_->blocking_pool.shutdown(false);
}

std::stop_token Runtime::stop_token() const {
  return pools_->ending.get_token();
}

Status Runtime::spawn_command(std::function<void()> task) {
  return pools_->command.post([task = std::move(task)] {
    run_guarded(task, kCommandEscape);
    run_task_end_hook();
  });
}

void Runtime::spawn_command_or_run_here(std::function<void()> task) {
  auto held = std::make_shared<std::function<void()>>(std::move(task));
  // A refused task was dropped unrun, so it runs once either way. Here it is part of the
  // caller's own task, which tells the clock when it ends.
  if (!spawn_command([held] { (*held)(); }).ok()) run_guarded(*held, kCommandEscape);
}

Status Runtime::post_blocking(std::function<void()> task) {
  // A packaged task: its exception goes to the future.
  return pools_->blocking_pool.post([task = std::move(task)] {
    run_guarded(task, "a blocking task ended with an unhandled exception");
    run_task_end_hook();
  });
}

void Runtime::spawn_loop(std::function<void(std::stop_token)> loop) {
  std::lock_guard lock(pools_->loops_mutex);
  try {
    pools_->loops.push_back(pools_->start_thread([loop = std::move(loop)](std::stop_token stop) {
      run_guarded([&] { loop(stop); }, "a background loop ended with an unhandled exception");
      run_task_end_hook();
    }));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "harrowlyne: a background loop was not started: %s\n",
                 no_thread_text(e).c_str());
    std::fflush(stderr);
  }
}

}  // namespace hl
