#pragma once
// The persisted application state ("app-state.json") and the stored session ("session.json").
// Fields stand in declared order, which is the key order of every JSON form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/state/app_settings.h"

namespace hl {

// One connectable server profile.
struct StoredProfile {
  std::string id;
  std::string name;
  std::string location;
  std::string country_code;
  std::string city;
  std::string endpoint;
  std::string config;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::uint64_t> server_id;

  friend bool operator==(const StoredProfile&, const StoredProfile&) = default;
};

// The tunnel that was up when the state was saved; all fields absent means none was.
struct StoredConnection {
  std::optional<std::string> interface;
  std::optional<std::string> profile_id;
  std::optional<std::int64_t> since;
  std::optional<std::string> protocol;
  // The device's counters when the tunnel came up: the device outlives its tunnels and keeps
  // counting, so a run that takes the tunnel over counts its traffic from these. Absent in files
  // written before they were kept.
  std::optional<std::uint64_t> rx_bytes_at_start;
  std::optional<std::uint64_t> tx_bytes_at_start;
  // The public address seen just before the tunnel came up, against which the address seen
  // through it is compared.
  std::optional<std::string> baseline_ip;

  friend bool operator==(const StoredConnection&, const StoredConnection&) = default;
};

// One finished tunnel session.
struct SessionRecord {
  std::string id;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::string server;
  std::string country_code;
  std::string protocol;

  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// One day's traffic.
struct UsageTotals {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;

  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};

// One in-app notification.
struct Notification {
  std::uint64_t id = 0;
  std::string kind;  // "info", "success" or "error"
  std::string title;
  std::string message;
  std::int64_t created_at = 0;
  bool read = false;

  friend bool operator==(const Notification&, const Notification&) = default;
};

// One recently connected profile.
struct RecentConnection {
  std::string profile_id;
  std::string server;
  std::string country_code;
  std::int64_t at = 0;

  friend bool operator==(const RecentConnection&, const RecentConnection&) = default;
};

// Day key ("%Y-%m-%d") to traffic. std::string orders by unsigned bytes, which is the file's order.
using DailyUsage = std::map<std::string, UsageTotals>;

// Everything the client remembers between runs. The member initialisers are the values a missing
// key takes when an otherwise readable file is loaded; `default_app_state` is the state used when
// there is no usable file at all.
struct AppState {
  AppSettings settings = default_app_settings();
  std::vector<StoredProfile> profiles;
  std::optional<std::string> last_connected;
  StoredConnection connection;
  std::vector<SessionRecord> session_history;  // newest first
  DailyUsage daily_usage;
  std::optional<std::int64_t> catalog_synced_at;
  std::vector<Notification> notifications;  // newest first
  std::uint64_t next_notification_id = 1;
  std::vector<RecentConnection> recent_connections;  // newest first

  friend bool operator==(const AppState&, const AppState&) = default;
};

// The state of a missing or unreadable file: like a loaded "{}" but with the notification counter
// at 0.
inline AppState default_app_state() {
  AppState state;
  state.next_notification_id = 0;
  return state;
}

// The signed-in session.
struct StoredSession {
  std::string token;
  std::string email;
  std::string name;
  std::uint64_t customer_id = 0;
  std::string base_url;

  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

}  // namespace hl
