#pragma once
// The weekly schedule: once a day at the chosen local time on the chosen weekdays the client
// connects by itself, through the same connect as the interface's, and reports the outcome with
// notifications. The minute of the last firing is kept in the state, so a restart or a clock set
// back within it does not fire again.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app_context.h"
#include "core/runtime/clock.h"
#include "core/state/app_settings.h"

namespace hl {

inline constexpr std::chrono::seconds kScheduleTick{20};

// True when the schedule is enabled, its time reads as "%H:%M", the weekday's bit is set and the
// local hour and minute are the schedule's; seconds play no part.
bool schedule_due(const AppSettings& settings, const LocalTime& now);

enum class ScheduleTick {
  Idle,          // not due
  AlreadyFired,  // due, but this minute has fired before
  TunnelUp,      // due, but a tunnel is up: the minute counts as fired all the same
  Connected,
  Failed,
};

// One tick: the due test on the local time taken once, the fire key compared and stored, then the
// connect and its notifications.
ScheduleTick run_schedule_tick(const AppContext& ctx);

// A tick every 20 s, the first at once; ticks that fell due during a long connect follow one after
// another. Runs until `stop`.
void run_schedule_loop(AppContext ctx, std::stop_token stop = {});

}  // namespace hl
