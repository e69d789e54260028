#pragma once
// Facts read out of the engine's working files: its PID, the line that explains a failure, and a
// short excerpt of the log for messages. Pure text work plus plain file reads; nothing here fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// The engine's working files, written at each start and removed by each stop.
inline constexpr std::string_view kOpenVpnConfigFile = "openvpn.conf";
inline constexpr std::string_view kOpenVpnAuthFile = "openvpn.auth";
inline constexpr std::string_view kOpenVpnLogFile = "openvpn.log";
inline constexpr std::string_view kOpenVpnPidFile = "openvpn.pid";
inline constexpr std::string_view kOpenVpnStatusFile = "openvpn.status";

// The engine logs this once the tunnel is up.
inline constexpr std::string_view kOpenVpnSuccessMarker = "Initialization Sequence Completed";

// The engine's log as text. A missing or unreadable file is empty; bytes that are not UTF-8 are
// replaced (U+FFFD) rather than hiding the rest of the log.
std::string read_openvpn_log(const std::filesystem::path& log_file);

// The PID in a PID file: surrounding white space removed, then an optional "+" and decimal digits
// only, at most 4294967295. A file holding 0 gives 0; anything else, or no readable file, none.
std::optional<std::uint32_t> read_openvpn_pid(const std::filesystem::path& pid_file);
std::optional<std::uint32_t> parse_openvpn_pid(std::string_view text);

// The engine's own words on one line of its log: the text after its time stamp
// ("2026-12-14 22:34:45 "), or the whole line when it has none (what the engine writes before its
// log is set up, such as a start-up options error).
std::string_view openvpn_log_message(std::string_view line);

// The first line in which the engine says it is ending, as written, with surrounding white space
// removed: "Exiting due to fatal error", the "Use --help for more information." that ends a
// start-up options error, or a signal's "SIGTERM[soft,auth-failure] received, process exiting".
// Warnings the engine goes on after are not such lines: a pushed option it refuses ("Options error:
// ... [PUSH-OPTIONS] ...") still leaves it bringing the tunnel up.
std::optional<std::string> find_openvpn_failure_line(std::string_view log_text);

// One sentence a user can act on, ending with a full stop, on why the engine did not bring the
// tunnel up, read from the lines that explain it (the server refused the credentials, the server
// did not answer, ...). Empty when no line explains it.
std::string openvpn_failure_reason(std::string_view log_text);

// The last four lines of the text (fewer when it has fewer; blank lines count) joined with one
// blank; empty for an empty text.
std::string openvpn_log_excerpt(std::string_view log_text);

}  // namespace hl
