#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/app_error.h"
#include "core/runtime/runtime.h"

namespace hl::test {

// A runtime's thread starter that starts the first `allowed` threads it is asked for, then fails
// as the system does when it has no thread left to give.
inline ThreadStarter threads_run_out_after(std::size_t allowed) {
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  return [allowed, started](std::function<void(std::stop_token)> body) {
    if (started->fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category());
    return std::jthread(std::move(body));
  };
}

// The error of a task refused for want of a thread.
inline AppError no_thread_error() {
  return AppError::io("no thread could be started: " + std::generic_category().message(EAGAIN));
}

}  // namespace hl::test
