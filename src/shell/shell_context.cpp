/*
 * Assembles the compiled-in shell context: the fixed identity strings, one default window, the
 * page's security policy, the parsed package version, the optional window icon and the permission
 * table. A strict semantic-version parser splits off the build part, then the pre-release part,
 * before reading three dotted numbers.
 */
#include "shell/shell_context.h"

#include <charconv>
#include <utility>

#include "generated/deployment.h"

namespace hl {
namespace {

constexpr std::string_view kProductName = "Harrowlyne";
constexpr std::string_view kVersion = "2.1.0";
constexpr std::string_view kSupportEmail = "support@harrowlyne.example";

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // No leading zeros, no sign: "0" or a non-zero digit first.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // "0" and "10" pass, while "01" and "" were already refused. from_chars then rejects signs,
  // other characters, trailing text and values beyond 64 bits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot - start);
    // An empty identifier refuses the whole text, so "a..b", ".a" and "a." all fail.
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string configured_security_policy() {
  return "default-src 'self'; img-src 'self' asset: http://asset.localhost " +
         std::string(kFlagHost) +
         " data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost";
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata is cut at the first '+', so a '-' inside it starts no pre-release: "1.0.0+b-1"
  // has build "b-1" and no pre.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

Result<ShellContext> build_shell_context(AssetTable assets, const WindowIconLoader& load_icon) {
  ShellContext context;
  ShellConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kApplicationIdentifier);
  config.windows.push_back(MainWindowConfig{});
  config.security.content_security_policy = configured_security_policy();
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  context.assets = assets;

  if (load_icon) {
    // Without an icon the window still opens; the failure has nowhere to go.
    if (auto icon = load_icon()) context.default_window_icon = std::move(icon).value();
  }

  // The version is parsed at run time, so a malformed compiled-in version surfaces as an
  // invalid_config error rather than a build failure.
  auto version = parse_semantic_version(kVersion);
  if (!version) return AppError::invalid_config("the package version is not a semantic version");
  context.package = {std::string(kProductName), *version,
                     std::string(kProductName) + " <" + std::string(kSupportEmail) + ">",
                     "Harrowlyne desktop client for Linux, macOS and Windows", "harrowlyne"};
  context.permissions = build_permission_table();
  return context;
}

}  // namespace hl
