#pragma once
// Timings around the engine for the benchmarks on the namespace VPN fixture: when the engine wrote
// its success line, and when the helper reported it started.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "services/openvpn/engine_control.h"
#include "services/openvpn/engine_log.h"

namespace hl::test {

using Instant = std::chrono::steady_clock::time_point;

inline double milliseconds(Instant::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Notices the success line in `log` within about a millisecond of the engine writing it.
class SuccessLineWatch {
 public:
  explicit SuccessLineWatch(std::filesystem::path log)
      : thread_([this, log = std::move(log)] {
          while (!stop_) {
            if (read_openvpn_log(log).find(kOpenVpnSuccessMarker) != std::string::npos) {
              seen_ = std::chrono::steady_clock::now();
              return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
        }) {}
  // When the line was seen, if it was.
  std::optional<Instant> finish() {
    stop_ = true;
    thread_.join();
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::optional<Instant> seen_;
  std::thread thread_;
};

// One connect timed against the success line. A watch starved of the processor under load can
// miss the line before the connect returns, which says nothing of the connect: such a run is
// undone and tried again, up to `attempts` times.
template <class Result>
struct TimedConnect {
  std::optional<Result> result;
  Instant returned{};
  std::optional<Instant> success_line;

  // Why the run measured nothing (the connect failed, or the line was not seen); empty when it did.
  std::string failure() const {
    if (!result->ok()) return display_app_error(result->error());
    if (!success_line) return "the success line was not seen";
    return {};
  }
  // From the success line to the connect returning, for a run that measured.
  Instant::duration line_to_return() const { return returned - *success_line; }
};

template <class Connect, class Undo>
auto timed_connect(const std::filesystem::path& log, Connect connect, Undo undo, int attempts = 3) {
  TimedConnect<decltype(connect())> run;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    SuccessLineWatch watch(log);
    run.result.emplace(connect());
    run.returned = std::chrono::steady_clock::now();
    run.success_line = watch.finish();
    if (!run.result->ok() || run.success_line) break;
    undo();
  }
  return run;
}

// The running system's engine hooks, noting in `started` when the helper reports the engine
// started.
inline EngineHooks hooks_noting_engine_start(Instant& started) {
  EngineHooks hooks = system_engine_hooks();
  hooks.helper_request = [&started, request = hooks.helper_request](
                             const std::string& program, const std::vector<std::string>& args,
                             bool detach) {
    auto reply = request(program, args, detach);
    started = std::chrono::steady_clock::now();
    return reply;
  };
  return hooks;
}

}  // namespace hl::test
