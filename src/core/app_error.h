#pragma once
// The single error type of the backend and the form in which the interface receives it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace hl {

enum class ErrorKind : std::uint16_t {
  InvalidConfig = 0,
  ToolsMissing,
  PrivilegesRequired,
  NoProfile,
  ProfileNotFound,
  AlreadyRunning,
  NotRunning,
  Command,
  Cancelled,
  Network,
  Api,
  RateLimited,
  UpstreamUnavailable,
  Forbidden,
  Unauthenticated,
  SignedOut,
  TwoFactorRequired,
  Decode,
  InvalidInput,
  Io,
};

inline constexpr std::size_t kErrorKindCount = 20;

class AppError {
 public:
  AppError() = default;

  // Kinds without a payload.
  static AppError tools_missing() { return AppError(ErrorKind::ToolsMissing); }
  static AppError privileges_required() { return AppError(ErrorKind::PrivilegesRequired); }
  static AppError no_profile() { return AppError(ErrorKind::NoProfile); }
  static AppError already_running() { return AppError(ErrorKind::AlreadyRunning); }
  static AppError not_running() { return AppError(ErrorKind::NotRunning); }
  static AppError cancelled() { return AppError(ErrorKind::Cancelled); }
  static AppError rate_limited() { return AppError(ErrorKind::RateLimited); }
  static AppError upstream_unavailable() { return AppError(ErrorKind::UpstreamUnavailable); }
  static AppError unauthenticated() { return AppError(ErrorKind::Unauthenticated); }
  static AppError signed_out() { return AppError(ErrorKind::SignedOut); }

  // Kinds carrying one text.
  static AppError invalid_config(std::string text) {
    return {ErrorKind::InvalidConfig, std::move(text)};
  }
  static AppError profile_not_found(std::string id) {
    return {ErrorKind::ProfileNotFound, std::move(id)};
  }
  static AppError command(std::string text) { return {ErrorKind::Command, std::move(text)}; }
  static AppError network(std::string text) { return {ErrorKind::Network, std::move(text)}; }
  static AppError forbidden(std::string text) { return {ErrorKind::Forbidden, std::move(text)}; }
  static AppError decode(std::string text) { return {ErrorKind::Decode, std::move(text)}; }
  static AppError invalid_input(std::string text) {
    return {ErrorKind::InvalidInput, std::move(text)};
  }
  static AppError io(std::string text) { return {ErrorKind::Io, std::move(text)}; }

  // Kinds with named fields.
  static AppError api(std::uint16_t status, std::string message) {
    AppError e(ErrorKind::Api, std::move(message));
    e.status_ = status;
    return e;
  }
  static AppError two_factor_required(std::string challenge_token, std::uint64_t expires_in) {
    AppError e(ErrorKind::TwoFactorRequired, std::move(challenge_token));
    e.expires_in_ = expires_in;
    return e;
  }

  ErrorKind kind() const { return kind_; }
  // The carried text: the detail, the id, the Api message or the challenge token.
  const std::string& text() const { return text_; }
  std::uint16_t status() const { return status_; }              // Api only
  const std::string& challenge_token() const { return text_; }  // TwoFactorRequired only
  std::uint64_t expires_in() const { return expires_in_; }      // TwoFactorRequired only

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  explicit AppError(ErrorKind kind) : kind_(kind) {}
  AppError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_ = ErrorKind::InvalidConfig;
  std::string text_;
  std::uint16_t status_ = 0;
  std::uint64_t expires_in_ = 0;
};

// The fixed snake_case code of a kind ("command_failed" for Command).
std::string_view error_code(ErrorKind kind);
// The kind's name as declared ("InvalidConfig", ...).
std::string_view error_kind_name(ErrorKind kind);

// The user-facing message.
void display_app_error(const AppError& error, std::string& sink);
std::string display_app_error(const AppError& error);
// The diagnostic form: Io("text"), Api { status: 500, message: "x" }.
std::string debug_app_error(const AppError& error);

struct ErrorReply {
  std::string code;
  std::string message;
  std::optional<std::string> challenge_token;
  std::optional<std::uint64_t> expires_in;
  friend bool operator==(const ErrorReply&, const ErrorReply&) = default;
};

ErrorReply error_reply_from_app_error(const AppError& error);
// Compact JSON object with all four keys in byte order.
std::string serialize_error_reply(const AppError& error);

// Library failures passed on as AppError.
AppError app_error_from_io_error(const std::error_code& ec);
AppError app_error_from_io_error(int errno_value);
AppError app_error_from_http_error(std::string_view description);
AppError app_error_from_json_error(std::string_view description);

}  // namespace hl
