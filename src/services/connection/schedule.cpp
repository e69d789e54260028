/*
 * Decides on each tick whether the weekly schedule is due and, at most once per local minute key,
 * starts a connection. run_schedule_loop drives run_schedule_tick on an Interval. Each tick reads
 * the settings, tests schedule_due against the local time, then compares and stores
 * last_schedule_fire in the saved state. It skips the connect when the status has a since stamp,
 * otherwise calls start_connection and pushes a success or error notification.
 */
#include "services/connection/schedule.h"

#include <utility>

#include "app/state_ops.h"
#include "core/runtime/interval.h"
#include "core/state/bookkeeping.h"
#include "core/state/state_file.h"
#include "services/connection/connect.h"

namespace hl {
namespace {

struct HourMinute {
  int hour = 0;
  int minute = 0;
};

std::optional<HourMinute> read_schedule_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::optional<std::string> normal = normalize_schedule_time(*text);
  if (!normal) return std::nullopt;
  // "HH:MM" from here on.
  return HourMinute{((*normal)[0] - '0') * 10 + ((*normal)[1] - '0'),
                    ((*normal)[3] - '0') * 10 + ((*normal)[4] - '0')};
}

}  // namespace

bool schedule_due(const AppSettings& settings, const LocalTime& now) {
  if (!settings.schedule_enabled) return false;
  const std::optional<HourMinute> at = read_schedule_time(settings.schedule_time);
  if (!at) return false;
  // Bit n of schedule_days stands for weekday n: with weekday 3 the mask is 1u << 3 = 8.
  if ((settings.schedule_days & (1u << now.weekday)) == 0) return false;
  return now.hour == at->hour && now.minute == at->minute;
}

ScheduleTick run_schedule_tick(const AppContext& ctx) {
  const AppSettings settings = read_settings(ctx);
  const std::int64_t now = ctx->clock.now_unix();
  if (!schedule_due(settings, local_time(now))) return ScheduleTick::Idle;

  const std::string fire_key = local_minute_key(now);
  if (ctx->state.lock()->settings.last_schedule_fire == fire_key) return ScheduleTick::AlreadyFired;
  {
    auto state = ctx->state.lock();
    state->settings.last_schedule_fire = fire_key;
    (void)save_app_state(ctx->state_path, *state);
  }
  // A since stamp counts as a tunnel being up; the minute is already recorded above.
  if (ctx->status.lock()->since) return ScheduleTick::TunnelUp;

  Result<std::string> connected = start_connection(ctx, settings.schedule_profile_id);
  if (connected.ok()) {
    (void)push_notification(ctx, "success", "Scheduled connect", "Your VPN started on schedule.");
    return ScheduleTick::Connected;
  }
  (void)push_notification(ctx, "error", "Scheduled connect failed",
                          display_app_error(connected.error()));
  return ScheduleTick::Failed;
}

void run_schedule_loop(AppContext ctx, std::stop_token stop) {
  Interval interval(ctx->clock, kScheduleTick);
  while (interval.tick(stop))
    (void)run_schedule_tick(ctx);
}

}  // namespace hl
