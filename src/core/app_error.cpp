/*
 * Maps each error kind to its name, wire code and fixed user message through one table indexed by
 * the enum, and renders an AppError three ways from it: user text, a diagnostic form, and a reply
 * object that serialize_error_reply turns into compact JSON. The app_error_from_* helpers wrap
 * file, HTTP and JSON failures as the Io, Network and Decode kinds.
 */
#include "core/app_error.h"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace hl {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view code;
  std::string_view fixed_message;  // empty when the message is built from the payload
};

// Rows must follow ErrorKind's declaration order, one per kind, since info() indexes by the enum's
// value: Command (7) reads the "command_failed" row.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"InvalidConfig", "invalid_config", ""},
    {"ToolsMissing", "tools_missing", "A required VPN tool is not installed."},
    {"PrivilegesRequired", "privileges_required",
     "Administrator privileges are required to manage the tunnel."},
    {"NoProfile", "no_profile", "No VPN profile is selected."},
    {"ProfileNotFound", "profile_not_found", ""},
    {"AlreadyRunning", "already_running", "The tunnel is already running."},
    {"NotRunning", "not_running", "The tunnel is not running."},
    {"Command", "command_failed", ""},
    {"Cancelled", "cancelled", "Connection cancelled."},
    {"Network", "network", ""},
    {"Api", "api", ""},
    {"RateLimited", "rate_limited", "Too many requests. Please wait a moment and try again."},
    {"UpstreamUnavailable", "upstream_unavailable",
     "The VPN provider is temporarily unavailable. Please try again shortly."},
    {"Forbidden", "forbidden", ""},
    {"Unauthenticated", "unauthenticated", "Your session has expired. Please sign in again."},
    {"SignedOut", "signed_out", "Not signed in."},
    {"TwoFactorRequired", "two_factor_required", "Two-factor authentication is required."},
    {"Decode", "decode", ""},
    {"InvalidInput", "invalid_input", ""},
    {"Io", "io", ""},
}};

const KindInfo& info(ErrorKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Quotes a text the way the diagnostic form shows it: double quotes, with quotes, backslashes and
// control characters escaped.
void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const unsigned char c : text) {
    // Control characters and DEL go to append_debug_escape; bytes from 0x80 up are copied
    // unchanged, so UTF-8 text passes through.
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
      append_debug_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string_view error_code(ErrorKind kind) {
  return info(kind).code;
}
std::string_view error_kind_name(ErrorKind kind) {
  return info(kind).name;
}

void display_app_error(const AppError& error, std::string& sink) {
  const KindInfo& kind = info(error.kind());
  // A fixed message replaces any carried text, so TwoFactorRequired never shows its challenge
  // token here.
  if (!kind.fixed_message.empty()) {
    sink += kind.fixed_message;
    return;
  }
  // Reached only by kinds without a fixed message: Command, Network, Decode and Io get a prefix,
  // so command("exit 1") gives "Tunnel command failed: exit 1"; InvalidConfig, Api, Forbidden and
  // InvalidInput show the text alone, Api without its status.
  switch (error.kind()) {
    case ErrorKind::ProfileNotFound:
      sink += "Profile '";
      sink += error.text();
      sink += "' was not found.";
      return;
    case ErrorKind::Command:
      sink += "Tunnel command failed: ";
      break;
    case ErrorKind::Network:
      sink += "Network request failed: ";
      break;
    case ErrorKind::Decode:
      sink += "Unexpected response from the server: ";
      break;
    case ErrorKind::Io:
      sink += "I/O error: ";
      break;
    default:
      break;  // the carried text alone
  }
  sink += error.text();
}

std::string display_app_error(const AppError& error) {
  std::string out;
  display_app_error(error, out);
  return out;
}

std::string debug_app_error(const AppError& error) {
  std::string out(info(error.kind()).name);
  // Uses the declared name, not the wire code. Api and TwoFactorRequired list their fields, text
  // kinds add the quoted text in parentheses, and the rest print the name alone, e.g.
  // "NotRunning".
  switch (error.kind()) {
    case ErrorKind::Api:
      out += " { status: ";
      out += std::to_string(error.status());
      out += ", message: ";
      append_debug_quoted(out, error.text());
      out += " }";
      break;
    case ErrorKind::TwoFactorRequired:
      out += " { challenge_token: ";
      append_debug_quoted(out, error.challenge_token());
      out += ", expires_in: ";
      out += std::to_string(error.expires_in());
      out += " }";
      break;
    case ErrorKind::InvalidConfig:
    case ErrorKind::ProfileNotFound:
    case ErrorKind::Command:
    case ErrorKind::Network:
    case ErrorKind::Forbidden:
    case ErrorKind::Decode:
    case ErrorKind::InvalidInput:
    case ErrorKind::Io:
      out += '(';
      append_debug_quoted(out, error.text());
      out += ')';
      break;
    default:
      break;
  }
  return out;
}

ErrorReply error_reply_from_app_error(const AppError& error) {
  ErrorReply reply;
  reply.code = std::string(error_code(error.kind()));
  // The message is the user text, which for TwoFactorRequired is the fixed one; the token travels
  // only in its own field.
  display_app_error(error, reply.message);
  if (error.kind() == ErrorKind::TwoFactorRequired) {
    reply.challenge_token = error.challenge_token();
    reply.expires_in = error.expires_in();
  }
  return reply;
}

std::string serialize_error_reply(const AppError& error) {
  ErrorReply reply = error_reply_from_app_error(error);
  // nlohmann::json keeps object keys in byte order, which is the order the reply promises.
  nlohmann::json object = nlohmann::json::object();
  object["code"] = std::move(reply.code);
  object["message"] = std::move(reply.message);
  // Missing fields are written as null rather than left out, so all four keys always appear.
  object["challenge_token"] =
      reply.challenge_token ? nlohmann::json(*reply.challenge_token) : nlohmann::json(nullptr);
  object["expires_in"] =
      reply.expires_in ? nlohmann::json(*reply.expires_in) : nlohmann::json(nullptr);
  try {
    // Compact output (indent -1); the replace handler swaps invalid UTF-8 in the texts for U+FFFD
    // instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    // If dumping still throws, the result is the exception's text as a lone JSON string, not the
    // reply object.
    return nlohmann::json(e.what()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

namespace {

// Appends the numeric code to the text: message "m" with code 2 becomes "m (os error 2)", which
// the Io display prefixes to "I/O error: m (os error 2)".
AppError io_error_with_code(std::string message, int code) {
  message += " (os error ";
  message += std::to_string(code);
  message += ')';
  return AppError::io(std::move(message));
}

}  // namespace

AppError app_error_from_io_error(int errno_value) {
  return io_error_with_code(std::generic_category().message(errno_value), errno_value);
}

// The system category's numbers are errno values on POSIX and the system's own error codes on
// Windows; its message is the system's text for them in both.
AppError app_error_from_io_error(const std::error_code& ec) {
  // Other categories keep only their message, as their numbers are not OS error codes.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return io_error_with_code(ec.message(), ec.value());
  }
  return AppError::io(ec.message());
}

AppError app_error_from_http_error(std::string_view description) {
  return AppError::network(std::string(description));
}

AppError app_error_from_json_error(std::string_view description) {
  return AppError::decode(std::string(description));
}

}  // namespace hl
