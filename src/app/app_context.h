#pragma once
// The one shared block of the window application: the three paths it works with, the service
// client, the persisted state, the live connection status and five caches. Every command and
// background task holds a handle; each mutable part sits behind its own fair one-permit mutex.
// No code holds two of these locks at once.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/api_client.h"
#include "api/client/records.h"
#include "app/engine_probes.h"
#include "app/server_list_entry.h"
#include "core/result.h"
#include "core/runtime/clock.h"
#include "core/runtime/fair_mutex.h"
#include "core/state/connection_status.h"
#include "core/state/records.h"

namespace hl {

// Cache ages are measured on the monotonic clock and never stored.
using MonotonicInstant = std::chrono::steady_clock::time_point;

// The catalogue as last fetched.
struct ServerCache {
  MonotonicInstant fetched_at;
  std::vector<api::ServerLocation> locations;
};

// The last presence check of the tunnel interface.
struct InterfaceCheck {
  std::string interface;
  MonotonicInstant checked_at;
  bool present = false;
};

// Whole seconds from `from` to `to` by the wall clock: 0 when `to` is not later, and at most a
// century, so that no stored time however absurd takes a sum or a clock instant out of range.
std::int64_t wall_seconds_between(std::int64_t from, std::int64_t to);

// The tunnel interface's counters when a tunnel came up (or, for a tunnel taken over at start-up,
// as its stored connection recorded them). The device outlives its tunnels and keeps counting, so
// the live counters and a session's traffic are the device's counters minus these (D17); they
// belong to the tunnel of that profile and start time only.
struct TunnelStartCounters {
  std::optional<std::string> profile_id;
  std::int64_t since = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  // When it came up on the monotonic clock, so that a wall clock set back or forward changes no
  // duration. A tunnel taken over from an earlier run has only its wall start: it is placed as far
  // back as the wall clock says it has been up, never later than the take-over.
  MonotonicInstant started{};

  // Whether `status` shows this very tunnel.
  bool describes(const ConnectionStatus& status) const {
    return status.profile_id == profile_id && status.since == since;
  }
  // The device's counters as this tunnel's own; a counter below its start (a device made afresh)
  // counts from 0.
  InterfaceCounters counted(std::uint64_t device_rx, std::uint64_t device_tx) const {
    return {device_rx >= rx_bytes ? device_rx - rx_bytes : 0,
            device_tx >= tx_bytes ? device_tx - tx_bytes : 0};
  }
  // Whole seconds up at `now`, never negative.
  std::int64_t seconds_up(MonotonicInstant now) const {
    return now > started ? std::chrono::duration_cast<std::chrono::seconds>(now - started).count()
                         : 0;
  }
};

// The last public-address lookup; `result` absent when it failed.
struct PublicIpLookup {
  MonotonicInstant looked_up_at;
  std::optional<api::PublicIp> result;
};

struct AppContextData {
  Guarded<api::ApiClient> api;
  const std::filesystem::path session_path;  // data folder / "session.json"
  const std::filesystem::path state_path;    // data folder / "app-state.json"
  Guarded<AppState> state;
  Guarded<ConnectionStatus> status;
  Guarded<std::vector<ServerListEntry>> server_rows;
  Guarded<std::optional<ServerCache>> server_cache;
  const std::filesystem::path vpn_dir;  // data folder / "vpn": the engine's working folder
  Guarded<std::optional<InterfaceCheck>> interface_check;
  Guarded<std::optional<PublicIpLookup>> public_ip_cache;
  // A lookup started for the status poll is under way (at most one; see public_ip.h).
  std::atomic<bool> public_ip_poll_lookup{false};
  Guarded<std::optional<api::PublicIp>> public_ip_baseline;
  Guarded<std::optional<TunnelStartCounters>> tunnel_start_counters;
  // The client's base URL, fixed for its lifetime; readable without the API-client lock (the
  // session file records it, D9).
  const std::string api_base_url;
  // Wall and monotonic time for every stamp the operations make; tests drive it in virtual time.
  Clock& clock;

  AppContextData(api::ApiClient client, std::filesystem::path session,
                 std::filesystem::path state_file, AppState loaded, ConnectionStatus initial,
                 std::filesystem::path vpn, Clock& time_source);
};

// A handle to the shared block; copies share it, and it is released with the last one.
using AppContext = std::shared_ptr<AppContextData>;

// A development address that a stored state may still carry; it is replaced by the default at
// start-up like an empty one.
inline constexpr std::string_view kDevelopmentBaseUrl = "http://localhost:8000/api/v1";

// Loads "app-state.json" from `data_folder` (defaults when missing or unusable), repairs the base
// URL and the schedule time (writing the state back only when one changed; a failed write is
// ignored), builds the API client with the stored session's token (when the session was made
// against that base URL) and adopts an engine still running from an earlier run. Fails only when
// the client refuses the base URL.
Result<AppContext> new_app_context(std::filesystem::path data_folder,
                                   std::string_view default_base_url, const EngineProbes& probes,
                                   Clock& clock = system_clock());

// The repairs of start-up, on their own for the callers and tests that need them. Each returns
// true when it changed the settings.
// True when the start puts the default base URL in place of `stored` (nothing but blanks and
// slashes, or the development URL).
bool takes_default_base_url(std::string_view stored);
bool repair_base_url(AppSettings& settings, std::string_view default_base_url);
bool repair_schedule_time(AppSettings& settings);

// A tunnel left up by an earlier run, as this run takes it over: the live status (connected, its
// counters since tunnel-up), the figures it counts from and the address seen before it came up.
struct AdoptedTunnel {
  ConnectionStatus status;
  TunnelStartCounters start;
  std::optional<api::PublicIp> baseline;
};

// The tunnel to take over at start-up: when the stored connection is an OpenVPN tunnel whose engine
// still runs, connected while its tunnel is up and connecting while the engine restarts it. Its
// start time is the stored one, else the start-up time; its counters count from
// the stored tunnel-up figures, else (a file from before they were kept) from the device's figures
// now. `now_unix` and `now` are the current wall and monotonic times.
std::optional<AdoptedTunnel> adopt_running_tunnel(const StoredConnection& stored,
                                                  const std::filesystem::path& vpn_dir,
                                                  const EngineProbes& probes, std::int64_t now_unix,
                                                  MonotonicInstant now);

}  // namespace hl
