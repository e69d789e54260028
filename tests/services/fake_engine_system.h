#pragma once
// The system as the engine control sees it (helper, process table, tunnel interface, the engine's
// log and PID files), every part scripted by the test and driven in virtual time.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "privileged/ipc/wire.h"
#include "services/openvpn/engine_control.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace hl::test {

constexpr std::uint32_t kEnginePid = 4242;

struct KillCall {
  std::uint32_t pid;
  bool force;
  friend bool operator==(const KillCall&, const KillCall&) = default;
};

class FakeSystem {
 public:
  FakeSystem() {
    std::filesystem::create_directories(engine_dir);
    hooks.preflight = [this]() -> Status { return preflight; };
    hooks.locate_engine = [this] { return engine; };
    hooks.no_engine_message = "no engine here";
    hooks.tunnel_adapter_held = [this] { return adapter_held; };
    hooks.create_tunnel_device = [this]() -> Status {
      ++devices_created;
      return create_device;
    };
    hooks.helper_request = [this](const std::string& program, const std::vector<std::string>& args,
                                  bool detach) -> Result<ipc::Response> {
      {
        std::lock_guard lock(m);
        requests.push_back({program, args, detach});
        // The engine would have read its credentials by now; keep what it saw.
        seen_auth = test::read_file(working / "openvpn.auth");
      }
      if (on_start) on_start();
      return reply;
    };
    hooks.kill_process = [this](std::uint32_t pid, bool force) -> Status {
      {
        std::lock_guard lock(m);
        kills.push_back({pid, force});
        if (force || !stubborn) end_locked(pid);
      }
      if (on_kill) on_kill();
      return AppError::command("the helper's answer is ignored");
    };
    hooks.is_process_alive = [this](std::uint32_t pid) {
      std::lock_guard lock(m);
      return alive.count(pid) > 0;
    };
    // Asleep on the virtual clock until the process ends (set_alive, a kill it obeys) or the
    // limit passes.
    hooks.wait_process_end = [this](std::uint32_t pid, Clock::Duration limit) {
      std::stop_source ended;
      {
        std::lock_guard lock(m);
        if (alive.count(pid) == 0) return true;
        end_watches.emplace(pid, ended);
      }
      clock.sleep_for(limit, ended.get_token());
      std::lock_guard lock(m);
      for (auto [at, last] = end_watches.equal_range(pid); at != last; ++at) {
        if (at->second == ended) {
          end_watches.erase(at);
          break;
        }
      }
      return alive.count(pid) == 0;
    };
    hooks.find_tunnel_interface = [this]() -> std::optional<std::string> {
      if (interface_after_tries <= 0) return std::nullopt;
      if (++interface_tries < interface_after_tries) return std::nullopt;
      return "Harrowlyne";
    };
    hooks.supports_option = [](std::string_view) { return true; };
    hooks.default_engine_folder = [this](const std::filesystem::path&) { return engine_dir; };
    hooks.clock = &clock;
    hooks.cancel = &cancel;
    reply.out = ipc::format_detached_start({kEnginePid, engine_dir.string()});
    alive.insert(kEnginePid);
  }

  void write_log(std::string_view text) const {
    test::write_file(engine_dir / "openvpn.log", text);
  }
  void write_pid(std::string_view text) const {
    test::write_file(engine_dir / "openvpn.pid", text);
  }
  void set_alive(std::uint32_t pid, bool on) {
    std::lock_guard lock(m);
    if (on)
      alive.insert(pid);
    else
      end_locked(pid);
  }
  std::size_t engine_starts() {
    std::lock_guard lock(m);
    return requests.size();
  }
  std::vector<KillCall> kill_calls() {
    std::lock_guard lock(m);
    return kills;
  }

  // The process ends: whoever waits for its end wakes. Called with `m` held.
  void end_locked(std::uint32_t pid) {
    alive.erase(pid);
    for (auto [at, last] = end_watches.equal_range(pid); at != last; ++at)
      at->second.request_stop();
  }

  test::TempDir dir;
  std::filesystem::path working = dir.path() / "data" / "vpn";
  std::filesystem::path engine_dir = dir.path() / "run";
  test::FakeClock clock;
  std::atomic<bool> cancel{false};
  EngineHooks hooks;

  Status preflight;
  std::optional<std::filesystem::path> engine = std::filesystem::path("/usr/sbin/openvpn");
  bool adapter_held = true;
  int devices_created = 0;
  Status create_device;
  ipc::Response reply;
  std::function<void()> on_start;
  // Runs after each stop request, on the stopping thread.
  std::function<void()> on_kill;
  // 0: never; n: from the n-th lookup on.
  int interface_after_tries = 1;
  int interface_tries = 0;
  bool stubborn = false;

  std::mutex m;
  std::vector<ipc::Request> requests;
  std::string seen_auth;
  std::vector<KillCall> kills;
  std::set<std::uint32_t> alive;
  std::multimap<std::uint32_t, std::stop_source> end_watches;
};

}  // namespace hl::test
