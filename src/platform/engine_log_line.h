#pragma once
// The engine's own lines in its log, read in their exact form: a line is one of the engine's
// messages only when it starts with the time stamp the engine puts before each, and a message
// means something only when it is the whole text after that stamp. A line that merely quotes
// outside text (a server's name, a pushed option) never passes for one of them. The helper's guard
// and the client read the log by the same rules.

#include <optional>
#include <string_view>

namespace hl {

// The message of one of the engine's own lines, without its line end: everything after the time
// stamp ("2025-03-01 10:00:00 ", with " us=<microseconds>" before the blank from verbosity 4). A
// line without one is none of its messages (or only the rest of one that held a line end).
std::optional<std::string_view> engine_log_message(std::string_view line);

// The tunnel is up (the second form when some of its routes failed).
bool announces_tunnel_up(std::string_view message);

// The engine takes its tunnel down and starts it again, within the same process: after its server
// stopped answering (ping-restart), a lost connection, or a restart signal.
bool announces_restart(std::string_view message);

}  // namespace hl
