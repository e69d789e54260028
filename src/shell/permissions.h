#pragma once
// What the page may call besides the program's own commands: the shell's opener service, guarded
// by a permission table resolved when the context is built. The window "main" is granted the
// opener's default set and nothing else; every other shell command is refused.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hl {

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // identifiers within the manifest
};

struct PluginManifest {
  PermissionSet default_set;
  std::map<std::string, PermissionEntry> permissions;
};

// A grant for the application's own pages (no remote origin is ever granted).
struct CommandGrant {
  std::vector<std::string> windows;   // window-label wildcard patterns
  std::vector<std::string> webviews;  // webview-label wildcard patterns
  std::optional<std::string> scope_id;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  std::map<std::string, PluginManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;  // "plugin:NAME|command" -> grants
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::string, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // plugin name -> scope
  bool app_manifest_present = false;                // the program's own commands carry none
};

// The opener's two commands as the page names them.
inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";
inline constexpr std::string_view kRevealCommand = "plugin:opener|reveal_item_in_dir";

// The opener's manifest with the window "main" granted its default set, resolved into the
// allowed-command table and the opener's global URL scope.
PermissionTable build_permission_table();

// Who makes a call.
struct CallSource {
  bool own_page = false;  // the page is served from the application's own origin
  std::string window_label;
  std::string webview_label;
};

// None when the call may go ahead; otherwise the refusal text the caller's promise rejects with.
// The program's own commands (no "plugin:" prefix) pass from the application's own pages
// without consulting the table.
std::optional<std::string> check_command_call(const PermissionTable& table, std::string_view name,
                                              const CallSource& source);

// None when the opener's URL scope allows opening `url`; otherwise the refusal text.
std::optional<std::string> check_opener_url(const PermissionTable& table, std::string_view url);

// "*" stands for any run of characters; everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace hl
