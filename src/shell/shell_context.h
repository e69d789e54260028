#pragma once
// The window application's compiled-in configuration, assembled once at start-up into one record
// that the window shell runs with: identity, the one window, the page's security policy, the
// window's permissions and the embedded web files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/asset_table.h"
#include "shell/permissions.h"

namespace hl {

// The one window. Sizes are logical pixels. Only the settings a desktop shell can honour are
// carried; the others keep the window system's defaults.
struct MainWindowConfig {
  std::string label = "main";
  std::string title = "Harrowlyne";
  std::string page = "index.html";
  double width = 840;
  double height = 780;
  double min_width = 760;
  double min_height = 640;
  bool centered = true;
  bool resizable = true;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct SecuritySettings {
  std::string content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool policy_adjusted_for_pages = true;  // the page's hashes are added when it is served
  bool asset_protocol_enabled = false;
  bool freeze_prototype = false;
};

// The application's unique id: the configuration's identifier, and the name under which the
// first window of a session registers so that a later start can find it.
inline constexpr std::string_view kApplicationIdentifier = "net.quorvel.vpn";

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowConfig> windows;
  SecuritySettings security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ShellContext {
  ShellConfig config;
  PackageMetadata package;
  std::optional<RgbaImage> default_window_icon;
  PermissionTable permissions;
  AssetTable assets;
};

// The page's security policy as configured: four directives, the flag-image host among the
// image sources.
std::string configured_security_policy();

// "MAJOR.MINOR.PATCH" with optional "-pre" and "+build" parts; none when malformed.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Loads the application's own icon for the window; a failure leaves the window without one.
using WindowIconLoader = std::function<Result<RgbaImage>()>;

// Assembles the context around `assets`. Fails only when a compiled-in constant is malformed,
// which is fatal for the process.
Result<ShellContext> build_shell_context(AssetTable assets, const WindowIconLoader& load_icon);

}  // namespace hl
