/*
 * Pins the texts each error kind produces: its machine code, the message shown to users and the
 * debug form, then the four-key JSON error reply, the wording of errors built from library
 * failures, and how Result with HL_TRY passes a failure on. All comparisons are exact strings, so
 * any change of wording, prefix, quoting or key order fails here.
 */
#include "core/app_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/result.h"

namespace hl {
namespace {

// One table row: the error under test and the three texts it must give; the string_view fields
// point at literals, which live for the whole run.
struct KindRow {
  AppError error;
  std::string_view code;
  std::string_view message;
  std::string_view debug;
};

// The empty profile name and empty command rows show an empty argument is kept as it is: the
// quotes stay in the message and the debug form prints "". invalid_config, api, forbidden and
// invalid_input show their text bare, while network, decode, io and command add a fixed prefix.
TEST(AppError, EveryKindHasItsCodeMessageAndDiagnosticForm) {
  const KindRow rows[] = {
      {AppError::invalid_config("Bad base."), "invalid_config", "Bad base.",
       R"(InvalidConfig("Bad base."))"},
      {AppError::tools_missing(), "tools_missing", "A required VPN tool is not installed.",
       "ToolsMissing"},
      {AppError::privileges_required(), "privileges_required",
       "Administrator privileges are required to manage the tunnel.", "PrivilegesRequired"},
      {AppError::no_profile(), "no_profile", "No VPN profile is selected.", "NoProfile"},
      {AppError::profile_not_found("it's"), "profile_not_found", "Profile 'it's' was not found.",
       R"(ProfileNotFound("it's"))"},
      {AppError::profile_not_found(""), "profile_not_found", "Profile '' was not found.",
       R"(ProfileNotFound(""))"},
      {AppError::already_running(), "already_running", "The tunnel is already running.",
       "AlreadyRunning"},
      {AppError::not_running(), "not_running", "The tunnel is not running.", "NotRunning"},
      {AppError::command(""), "command_failed", "Tunnel command failed: ", R"(Command(""))"},
      {AppError::cancelled(), "cancelled", "Connection cancelled.", "Cancelled"},
      {AppError::network("timed out"), "network", "Network request failed: timed out",
       R"(Network("timed out"))"},
      {AppError::api(500, "Server exploded."), "api", "Server exploded.",
       R"(Api { status: 500, message: "Server exploded." })"},
      {AppError::rate_limited(), "rate_limited",
       "Too many requests. Please wait a moment and try again.", "RateLimited"},
      {AppError::upstream_unavailable(), "upstream_unavailable",
       "The VPN provider is temporarily unavailable. Please try again shortly.",
       "UpstreamUnavailable"},
      {AppError::forbidden("No."), "forbidden", "No.", R"(Forbidden("No."))"},
      {AppError::unauthenticated(), "unauthenticated",
       "Your session has expired. Please sign in again.", "Unauthenticated"},
      {AppError::signed_out(), "signed_out", "Not signed in.", "SignedOut"},
      {AppError::two_factor_required("tok", 300), "two_factor_required",
       "Two-factor authentication is required.",
       R"(TwoFactorRequired { challenge_token: "tok", expires_in: 300 })"},
      {AppError::decode("missing field `data`"), "decode",
       "Unexpected response from the server: missing field `data`",
       "Decode(\"missing field `data`\")"},
      {AppError::invalid_input("Too short."), "invalid_input", "Too short.",
       R"(InvalidInput("Too short."))"},
      {AppError::io("a \"q\" \\ \n"), "io", "I/O error: a \"q\" \\ \n", R"(Io("a \"q\" \\ \n"))"},
  };
  for (const KindRow& row : rows) {
    // Tags a failure with the row's code; profile_not_found appears twice, so those two rows are
    // told apart by the diff itself.
    SCOPED_TRACE(row.code);
    // The code comes from the kind alone, so both profile_not_found rows must map to one code.
    EXPECT_EQ(error_code(row.error.kind()), row.code);
    EXPECT_EQ(display_app_error(row.error), row.message);
    EXPECT_EQ(debug_app_error(row.error), row.debug);
  }
}

TEST(AppError, DiagnosticFormEscapesAsciiControlsAndKeepsOtherBytes) {
  // Bytes at or above 0x80 are copied as they are, even C1 controls and ill-formed UTF-8.
  EXPECT_EQ(debug_app_error(AppError::io(std::string("\x01\t\x1F\x7F\0\xC2\x85\xFF", 8))),
            "Io(\"\\u{1}\\t\\u{1f}\\u{7f}\\0\xC2\x85\xFF\")");
}

// Each reply has all four keys, with null for absent challenge data, in byte order. The "" and 0
// row shows empty values stay as they are rather than becoming null.
TEST(AppError, ErrorReplyCarriesAllFourKeysInByteOrder) {
  const std::pair<AppError, std::string_view> rows[] = {
      {AppError::signed_out(),
       R"({"challenge_token":null,"code":"signed_out","expires_in":null,"message":"Not signed in."})"},
      {AppError::two_factor_required("abc", 600),
       R"({"challenge_token":"abc","code":"two_factor_required","expires_in":600,)"
       R"("message":"Two-factor authentication is required."})"},
      {AppError::two_factor_required("", 0),
       R"({"challenge_token":"","code":"two_factor_required","expires_in":0,)"
       R"("message":"Two-factor authentication is required."})"},
      {AppError::api(500, "Internal error."),
       R"({"challenge_token":null,"code":"api","expires_in":null,"message":"Internal error."})"},
  };
  // Compared as text, not as parsed JSON, so spacing and key order count.
  for (const auto& [error, json] : rows)
    EXPECT_EQ(serialize_error_reply(error), json);
}

// The text after the prefix is the library's own: both errno forms end with the OS number in
// parentheses, and the HTTP and JSON texts pass through unchanged.
TEST(AppError, LibraryFailuresKeepTheirOwnDescription) {
  const std::pair<AppError, std::string_view> rows[] = {
      {app_error_from_io_error(ENOTDIR), "I/O error: Not a directory (os error 20)"},
      {app_error_from_io_error(std::make_error_code(std::errc::is_a_directory)),
       "I/O error: Is a directory (os error 21)"},
      {app_error_from_http_error("Couldn't connect to server"),
       "Network request failed: Couldn't connect to server"},
      {app_error_from_json_error("missing field `data` at line 1 column 2"),
       "Unexpected response from the server: missing field `data` at line 1 column 2"},
  };
  for (const auto& [error, message] : rows)
    EXPECT_EQ(display_app_error(error), message);
}

Result<int> half(int x) {
  if (x % 2) return AppError::invalid_input("odd");
  return x / 2;
}

// Traced: quarter(8) halves to 4, then to 2. quarter(6) halves to 3, and half(3) fails with "odd",
// which becomes quarter's result.
Result<int> quarter(int x) {
  HL_TRY(int h, half(x));
  return half(h);
}

TEST(Result, PropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  // Relies on AppError's equality covering both kind and text.
  EXPECT_EQ(quarter(6).error(), AppError::invalid_input("odd"));
}

}  // namespace
}  // namespace hl
