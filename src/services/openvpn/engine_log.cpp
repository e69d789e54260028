/*
 * Reads the engine's log and PID files and classifies log lines. Each line's time stamp is
 * stripped before matching, and a fixed set of messages marks the engine's own end. Every line is
 * also ranked by cause, so that the most telling one yields the sentence shown to the user.
 * Excerpts keep the log's last four lines for reports.
 */
#include "services/openvpn/engine_log.h"

#include "core/text.h"
#include "platform/file_contents.h"

namespace hl {
namespace {

// "2026-12-14 22:34:45 ": the stamp the engine puts before each line of its log file.
bool has_time_stamp(std::string_view line) {
  // Each 'd' matches one ASCII digit and every other character must match exactly, so the trailing
  // space is part of the 20-character shape.
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool fits = kShape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kShape[i];
    if (!fits) return false;
  }
  return true;
}

bool announces_end(std::string_view message) {
  // Signal lines match by prefix and suffix only, so any text between "SIG" and "] received,
  // process exiting" qualifies.
  return message == "Exiting due to fatal error" || message == "Use --help for more information." ||
         (message.starts_with("SIG") && message.ends_with("] received, process exiting"));
}

constexpr std::string_view kAuthFailed = "AUTH: Received control message: AUTH_FAILED";

// The server's own reason after "AUTH_FAILED,"; empty when it gives none.
std::string_view refusal_reason(std::string_view message) {
  // The caller has checked that the message starts with kAuthFailed. A rest of ",expired" gives
  // "expired", while an empty rest, or one not starting with a comma, gives empty.
  const std::string_view rest = trim_unicode(message.substr(kAuthFailed.size()));
  return rest.starts_with(',') ? trim_unicode(rest.substr(1)) : std::string_view();
}

// Why a start failed, most telling first: a line of an earlier kind outweighs any number of a
// later one (a server that refused the credentials was, after all, answering).
enum class Cause {
  Credentials,
  Refused,
  Device,
  Configuration,
  SecureChannel,
  Name,
  NoAnswer,
  None
};

Cause cause_of(std::string_view message) {
  if (message.starts_with(kAuthFailed)) {
    return refusal_reason(message).empty() ? Cause::Credentials : Cause::Refused;
  }
  if (message.starts_with("ERROR: Cannot open TUN/TAP dev")) return Cause::Device;
  // A start-up options error ends with the usage hint; inline keys and certificates that cannot be
  // read end the start as well.
  if (message == "Use --help for more information." || message.starts_with("Cannot load ")) {
    return Cause::Configuration;
  }
  if (message.starts_with("VERIFY ERROR") || message.starts_with("TLS_ERROR: BIO read") ||
      message.find("no shared cipher") != std::string_view::npos) {
    return Cause::SecureChannel;
  }
  if (message.starts_with("RESOLVE: Cannot resolve host address")) return Cause::Name;
  if (message == "Server poll timeout, restarting" ||
      // After the peer's name in brackets: "[server] Inactivity timeout (--ping-restart), ...".
      message.find("] Inactivity timeout (--ping-restart)") != std::string_view::npos ||
      message.starts_with("TLS Error: TLS key negotiation failed to occur") ||
      (message.starts_with("TCP: connect to ") &&
       message.find(" failed: ") != std::string_view::npos)) {
    return Cause::NoAnswer;
  }
  return Cause::None;
}

// The server's reason for refusing the connection, as one sentence.
std::string refusal_sentence(std::string_view message) {
  const std::string_view reason = refusal_reason(message);
  std::string sentence = "The VPN server refused the connection: ";
  sentence += reason;
  // The reason is never empty here, since Refused requires one. A full stop is added only when the
  // reason lacks closing punctuation.
  if (!reason.ends_with('.') && !reason.ends_with('!') && !reason.ends_with('?')) sentence += '.';
  return sentence;
}

}  // namespace

std::string read_openvpn_log(const std::filesystem::path& log_file) {
  auto bytes = read_file_contents(log_file);
  // A missing or unreadable file reads as empty text, and invalid UTF-8 is decoded lossily rather
  // than rejected.
  if (!bytes) return {};
  return decode_utf8_lossy(*bytes);
}

std::optional<std::uint32_t> parse_openvpn_pid(std::string_view text) {
  return parse_u32_decimal(trim_unicode(text));
}

std::optional<std::uint32_t> read_openvpn_pid(const std::filesystem::path& pid_file) {
  auto bytes = read_file_contents(pid_file);
  // Unlike the log, a PID file that is not valid UTF-8 yields no PID at all.
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return parse_openvpn_pid(*bytes);
}

std::string_view openvpn_log_message(std::string_view line) {
  // 20 is the length of the shape has_time_stamp checks. Lines without a stamp are only trimmed.
  constexpr std::size_t kStampSize = 20;
  if (has_time_stamp(line)) line.remove_prefix(kStampSize);
  return trim_unicode(line);
}

std::optional<std::string> find_openvpn_failure_line(std::string_view log_text) {
  for (const std::string_view line : split_lines(log_text)) {
    // The first ending line wins, and it is returned whole (stamp included) rather than as its
    // bare message.
    if (announces_end(openvpn_log_message(line))) return std::string(trim_unicode(line));
  }
  return std::nullopt;
}

std::string openvpn_failure_reason(std::string_view log_text) {
  Cause found = Cause::None;
  std::string_view refusal;
  for (const std::string_view line : split_lines(log_text)) {
    const std::string_view message = openvpn_log_message(line);
    const Cause cause = cause_of(message);
    // Lower enum values are stronger, so only a strictly stronger cause replaces the current one.
    // Among equal causes the first line wins, which keeps the first refusal's message for
    // refusal_sentence.
    if (cause >= found) continue;
    found = cause;
    if (cause == Cause::Refused) refusal = message;
  }
  switch (found) {
    case Cause::Credentials:
      return "The VPN server refused the VPN user name or password.";
    case Cause::Refused:
      return refusal_sentence(refusal);
    case Cause::Device:
      return "The tunnel device could not be opened.";
    case Cause::Configuration:
      return "The VPN engine does not accept this location's configuration.";
    case Cause::SecureChannel:
      return "No secure connection to the VPN server could be set up.";
    case Cause::Name:
      return "The VPN server's name could not be looked up; check your internet connection.";
    case Cause::NoAnswer:
      return "The VPN server did not answer.";
    case Cause::None:
      break;
  }
  return {};
}

std::string openvpn_log_excerpt(std::string_view log_text) {
  const auto lines = split_lines(log_text);
  // Starts four lines from the end, or at the first line when there are four or fewer. An empty
  // log gives an empty excerpt.
  const std::size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
  std::string excerpt;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) excerpt += ' ';
    excerpt += lines[i];
  }
  return excerpt;
}

}  // namespace hl
