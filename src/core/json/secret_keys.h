#pragma once
// Keys whose values may be secrets (tokens, passwords, ticket texts): no excerpt and no reader
// message ever quotes them (D7); "***" stands in.

#include <algorithm>
#include <array>
#include <string_view>

namespace hl::json {

inline constexpr std::array<std::string_view, 6> kSecretKeys = {
    "access_token", "challenge_token", "token", "password", "password_confirmation", "content"};

inline constexpr std::string_view kMaskedValue = "***";

constexpr bool is_secret_key(std::string_view key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

}  // namespace hl::json
