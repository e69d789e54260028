#define ASIO_STANDALONE 1
#define ASIO_NO_DEPRECATED 1
#include "core/runtime/runtime.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/runtime/clock.h"

namespace hl {

namespace detail {

std::string describe_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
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

}  // namespace

struct Runtime::Pools {
  Pools(std::size_t commands, std::size_t blocking) : command(commands), blocking_pool(blocking) {}
  asio::thread_pool command;
  asio::thread_pool blocking_pool;
  std::mutex loops_mutex;
  std::vector<std::jthread> loops;
};

Runtime::Runtime(RuntimeOptions options)
    : options_(options),
      pools_(
          std::make_unique<Pools>(options.command_threads == 0 ? 1 : options.command_threads,
                                  options.blocking_threads == 0 ? 1 : options.blocking_threads)) {}

Runtime::~Runtime() {
  std::vector<std::jthread> loops;
  {
    std::lock_guard lock(pools_->loops_mutex);
    loops.swap(pools_->loops);
  }
  for (auto& loop : loops)
    loop.request_stop();
  loops.clear();  // joins
  // Commands may be waiting on blocking tasks, so the command pool drains first.
  pools_->command.join();
  pools_->blocking_pool.stop();
  pools_->blocking_pool.join();
}

void Runtime::spawn_command(std::function<void()> task) {
  asio::post(pools_->command, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      report_escaped_exception("a command task ended with an unhandled exception");
    }
    run_task_end_hook();
  });
}

void Runtime::post_blocking(std::function<void()> task) {
  asio::post(pools_->blocking_pool, [task = std::move(task)] {
    try {
      task();  // a packaged task: its exception goes to the future
    } catch (...) {
      report_escaped_exception("a blocking task ended with an unhandled exception");
    }
    run_task_end_hook();
  });
}

void Runtime::spawn_loop(std::function<void(std::stop_token)> loop) {
  std::lock_guard lock(pools_->loops_mutex);
  pools_->loops.emplace_back([loop = std::move(loop)](std::stop_token stop) {
    try {
      loop(stop);
    } catch (...) {
      report_escaped_exception("a background loop ended with an unhandled exception");
    }
    run_task_end_hook();
  });
}

}  // namespace hl
