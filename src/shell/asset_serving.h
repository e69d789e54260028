#pragma once
// How the window's requests for its own pages are answered from the embedded table: the request
// URL becomes an asset key, routes the table does not hold fall back to the page, and a page is
// sent with its composed security policy.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace hl {

// The scheme the window's pages are served through, and their origin.
inline constexpr std::string_view kAppScheme = "harrowlyne";
inline constexpr std::string_view kAppOrigin = "harrowlyne://localhost";
// The page the window opens.
inline constexpr std::string_view kAppPageUrl = "harrowlyne://localhost/index.html";

// True for URLs of the application's own origin (the window's own pages).
bool is_app_url(std::string_view url);

// The requested path of a URL: query and fragment cut, the origin and one trailing "/" removed,
// percent-decoded (bytes that are not UTF-8 become U+FFFD), one leading "/" removed; the bare
// origin gives "index.html".
std::string requested_asset_path(std::string_view url);

// The table key of a requested path: "/" and the path's components joined by "/" ("/" and "\"
// both separate components; empty ones drop out).
std::string asset_key(std::string_view path);

// The content type of an answer, by the requested path's extension for the common text types,
// otherwise recognised from the content's first bytes.
std::string_view content_type_for(std::string_view path, std::string_view content);

// The configured policy with the page's hashes: "script-src" and "style-src" get "'self'" and
// their hashes when there are any (the directive is created when missing); the other
// directives are kept as configured.
std::string compose_page_policy(std::string_view configured, std::span<const PolicyHash> hashes);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // Sent as "Content-Security-Policy" with pages.
  std::optional<std::string> security_policy;
};

// The answer to one request of the window. `policy` is the configured security policy, if any.
AssetResponse serve_asset(const AssetTable& table, std::optional<std::string_view> policy,
                          std::string_view url);

}  // namespace hl
