// The pure parts of the client: base-URL rules, the mapping of failed replies, and the body
// excerpt of decode errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/client/api_client.h"

namespace hl::api {
namespace {

// Each row gives an input and either the normalised URL or the message of the InvalidConfig error
// expected for it.
TEST(BaseUrl, NormalisationRows) {
  // The two fixed messages, copied into strings so rows can use them as expected results.
  const std::string scheme(kBaseUrlSchemeMessage);
  const std::string path(kBaseUrlPathMessage);
  struct Case {
    std::string input;
    std::string result;  // the normalised URL, or the invalid_config message
  };
  // Surrounding whitespace, including no-break and em spaces, and trailing slashes are dropped.
  // The path must begin with lower-case /api/v1. The scheme must be written in lower case and be
  // https, or http only for dotted 127 addresses, localhost in any case, or [::1]. Look-alike
  // hosts, a userinfo prefix and the short 127.1 are therefore refused.
  const std::vector<Case> cases = {
      {"  https://vpn.example/api/v1///  ", "https://vpn.example/api/v1"},
      {"\u00a0\thttps://vpn.example/api/v1/\u2003", "https://vpn.example/api/v1"},
      {"https://vpn.example/api/v1/extra/", "https://vpn.example/api/v1/extra"},
      {"https://", scheme},
      {"/", scheme},
      {"   ", scheme},
      {"", scheme},
      {"https://vpn.example", path},
      {"https://vpn.example/API/V1", path},
      {"HTTPS://vpn.example/api/v1", scheme},
      {"ftp://vpn.example/api/v1", scheme},
      // Plain HTTP only to this machine (D4).
      {"http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/api/v1"},
      {"http://127.9.8.7/api/v1", "http://127.9.8.7/api/v1"},
      {"http://localhost:1/api/v1/", "http://localhost:1/api/v1"},
      {"http://LocalHost/api/v1", "http://LocalHost/api/v1"},
      {"http://[::1]:9000/api/v1", "http://[::1]:9000/api/v1"},
      {"http://vpn.example/api/v1", scheme},
      {"http://10.0.0.1/api/v1", scheme},
      {"http://127.0.0.1.vpn.example/api/v1", scheme},
      {"http://localhost.vpn.example/api/v1", scheme},
      {"http://127.0.0.1@vpn.example/api/v1", scheme},
      {"http://[::2]/api/v1", scheme},
      {"http://127.1/api/v1", scheme},
      {"http://localhost", path},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_base_url(c.input);
    // A success compares the URL, a failure compares kind and displayed text; a row whose outcome
    // flips fails either way because the URL and message strings differ.
    if (normalized.ok()) {
      EXPECT_EQ(*normalized, c.result) << c.input;
    } else {
      EXPECT_EQ(normalized.error().kind(), ErrorKind::InvalidConfig) << c.input;
      EXPECT_EQ(display_app_error(normalized.error()), c.result) << c.input;
    }
  }
}

TEST(ServiceErrors, StatusAndBodyMapping) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ErrorKind kind;
    std::string message;  // what the user reads
  };
  const std::string reject =
      "The server rejected the request. Please check the values and try again.";
  // For 422, field messages are sorted by key, non-strings dropped and joined after the message,
  // with a message equal to a field message shown once. Errors that are not an object fall back to
  // the message alone. A non-array field, a non-string message or a body with a byte-order mark
  // gives the generic rejection.
  const std::vector<Case> cases = {
      {401, R"({"message": "Token expired."})", ErrorKind::Unauthenticated,
       "Your session has expired. Please sign in again."},
      {429, R"({"message": "slow down"})", ErrorKind::RateLimited,
       "Too many requests. Please wait a moment and try again."},
      {502, "", ErrorKind::UpstreamUnavailable,
       "The VPN provider is temporarily unavailable. Please try again shortly."},
      {503, R"({"message": "x"})", ErrorKind::UpstreamUnavailable,
       "The VPN provider is temporarily unavailable. Please try again shortly."},
      {504, "<html>", ErrorKind::UpstreamUnavailable,
       "The VPN provider is temporarily unavailable. Please try again shortly."},
      {403, "{}", ErrorKind::Forbidden, "This account is not allowed to do that."},
      {403, R"({"message": ""})", ErrorKind::Forbidden, "This account is not allowed to do that."},
      {403, R"({"message": "Suspended."})", ErrorKind::Forbidden, "Suspended."},
      {422, R"({"message": "Invalid.", "errors": {"b": ["B1"], "a": ["A1", 5, "A2"]}})",
       ErrorKind::InvalidInput, "Invalid. A1 A2 B1"},
      {422, R"({"errors": {"email": ["Taken."]}})", ErrorKind::InvalidInput, "Taken."},
      {422, R"({"message": "Taken.", "errors": {"email": ["Taken."]}})", ErrorKind::InvalidInput,
       "Taken."},
      {422, R"({"message": "Taken.", "errors": {"email": ["Taken.", "Too long."]}})",
       ErrorKind::InvalidInput, "Taken. Too long."},
      {422, R"({"message": "", "errors": {"email": ["Taken."]}})", ErrorKind::InvalidInput,
       " Taken."},
      {422, R"({"message": "Only.", "errors": ["top-level array"]})", ErrorKind::InvalidInput,
       "Only."},
      {422, R"({"errors": {"email": "plain string"}})", ErrorKind::InvalidInput, reject},
      {422, R"({"message": 5})", ErrorKind::InvalidInput, reject},
      {422, "\xEF\xBB\xBF{\"message\": \"bom\"}", ErrorKind::InvalidInput, reject},
      {500, "Internal Server Error", ErrorKind::Api, "request failed with status 500"},
      {404, R"({"message": "Not found."})", ErrorKind::Api, "Not found."},
      {400, "[]", ErrorKind::Api, "request failed with status 400"},
      {201, R"({"data": {}, "message": "Created."})", ErrorKind::Api, "Created."},
  };
  for (const auto& c : cases) {
    // Mapping needs only the status and the body text, so no service is involved.
    AppError error = api_error_from_response(c.status, c.body);
    EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(display_app_error(error), c.message) << c.status << " " << c.body;
    // Only Api errors are checked for the status, here including 201, whose body message is shown.
    if (c.kind == ErrorKind::Api) {
      EXPECT_EQ(error.status(), c.status);
    }
  }
}

TEST(DecodeExcerpt, CutAtCharactersAndSecretsHidden) {
  struct Case {
    std::string body;
    std::string excerpt;
  };
  const std::string long_body(300, 'x');
  const std::string euro_body = std::string(200, 'a').replace(150, 3, "\u20ac");
  // Excerpts keep the first 160 characters, not bytes: 159 z's followed by two 2-byte é's keep one
  // é, 161 bytes in all.
  const std::vector<Case> cases = {
      {"{}", "{}"},
      {"", ""},
      {std::string(100, 'y'), std::string(100, 'y')},
      {long_body, std::string(160, 'x')},
      {std::string(159, 'z') + "\u00e9\u00e9", std::string(159, 'z') + "\u00e9"},
      {R"({"token": {"access_token": "abc", "token_type": "Bearer"}})",
       R"({"token": {"access_token": "***", "token_type": "Bearer"}})"},
      {R"({"challenge_token":"c\"x", "password" : "p", "password_confirmation":"q"})",
       R"({"challenge_token":"***", "password" : "***", "password_confirmation":"***"})"},
      {R"({"content": "client\nremote a", "token": "t", "tokens": "visible"})",
       R"({"content": "***", "token": "***", "tokens": "visible"})"},
      // Numbers under secret keys are hidden too; other values and keys are not.
      {R"({"password": 12345678, "note": "password"})", R"({"password": ***, "note": "password"})"},
      {R"({"token":-1.5e3,"password":null,"id":42})", R"({"token":***,"password":null,"id":42})"},
      {R"({"content" : 7)", R"({"content" : ***)"},
      {R"({"password": "cut short)", R"({"password": "***)"},
  };
  // Values under access_token, challenge_token, password, password_confirmation, content and token
  // become ***, escaped quotes included; a value cut short keeps its opening quote. The key
  // tokens, null values and the word password used as a value are left alone.
  for (const auto& c : cases)
    EXPECT_EQ(decode_excerpt(c.body), c.excerpt) << c.body;

  // The detail gets the excerpt appended in (body: …), and the displayed text adds the Decode
  // prefix.
  AppError error = decode_error_with_excerpt("missing field `data` at line 1 column 2", "{}");
  EXPECT_EQ(error.kind(), ErrorKind::Decode);
  EXPECT_EQ(display_app_error(error),
            "Unexpected response from the server: missing field `data` at line 1 column 2 "
            "(body: {})");
}

}  // namespace
}  // namespace hl::api
