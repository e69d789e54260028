#pragma once
// The user's settings, kept inside the persisted state and handed to the interface as copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hl {

// The production API base URL, used when no settings were ever stored.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.harrowlyne.com/api/v1";

// Fields in declared order, which is the key order of every JSON form. The member initialisers are
// the values a missing key takes when reading (`base_url` empty).
struct AppSettings {
  bool auto_connect = false;
  bool connect_on_boot = false;
  double volume = 0.7;
  bool sound_enabled = true;
  bool dns_leak_protection = true;
  std::string base_url;
  std::vector<std::uint64_t> favorite_servers;
  bool schedule_enabled = false;
  std::optional<std::string> schedule_time;  // "HH:MM"
  std::uint8_t schedule_days = 127;          // bit 0 Monday ... bit 6 Sunday
  std::optional<std::string> schedule_profile_id;
  std::optional<std::string> last_schedule_fire;  // "%Y-%m-%d %H:%M"
  bool ip_check_enabled = false;
  std::optional<std::uint64_t> selected_subscription;
  bool subscription_chosen = false;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The settings used where none are stored at all: every default, with the compiled-in base URL.
inline AppSettings default_app_settings() {
  AppSettings settings;
  settings.base_url = std::string(kDefaultBaseUrl);
  return settings;
}

}  // namespace hl
