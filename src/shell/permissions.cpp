/*
 * Builds a permission table from the opener service's manifest. It then answers two questions
 * against it: whether a named command may run for a caller, and whether a URL lies in the opener's
 * scope. Commands are keyed "plugin:NAME|command". A grant applies when the caller's window or
 * webview label matches one of its wildcard patterns.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace hl {
namespace {

constexpr std::string_view kMainWindow = "main";

// The opener service's stock permissions: one allow and one deny entry per command, and
// "allow-default-urls", which names no command but carries the URL scope.
PluginManifest opener_manifest() {
  PluginManifest manifest;
  for (const char* command : {"open_path", "open_url", "reveal_item_in_dir"}) {
    std::string dashed(command);
    // "open_url" becomes "open-url", giving identifiers such as "allow-open-url".
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    manifest.permissions["allow-" + dashed] = {"allow-" + dashed, {command}, {}, {}, {}};
    manifest.permissions["deny-" + dashed] = {"deny-" + dashed, {}, {command}, {}, {}};
  }
  std::vector<nlohmann::json> urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    urls.push_back({{"url", pattern}});
  manifest.permissions["allow-default-urls"] = {"allow-default-urls", {}, {}, urls, std::nullopt};
  // open_path gets allow and deny entries but is not in the default set, so the loop below never
  // grants it.
  manifest.default_set = {"default",
                          {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}};
  return manifest;
}

bool grant_applies(const CommandGrant& grant, const CallSource& source) {
  const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return wildcard_match(p, label); });
  };
  // Either label matching is enough; an empty pattern list matches nothing.
  return matches(grant.webviews, source.webview_label) ||
         matches(grant.windows, source.window_label);
}

std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace

PermissionTable build_permission_table() {
  PermissionTable table;
  table.manifests["opener"] = opener_manifest();

  // Resolve the window's one grant, the opener's default set.
  const PluginManifest& opener = table.manifests.at("opener");
  // Only the window pattern "main" is set and webview patterns stay empty, so a caller from any
  // other window label matches no grant.
  const CommandGrant grant{{std::string(kMainWindow)}, {}, std::nullopt};
  for (const std::string& id : opener.default_set.permissions) {
    const PermissionEntry& entry = opener.permissions.at(id);
    for (const std::string& command : entry.allow_commands)
      table.allowed["plugin:opener|" + command].push_back(grant);
    // Only allow-default-urls carries a scope, so the opener's global allow list receives its four
    // URL patterns.
    if (entry.scope_allow) {
      auto& scope = table.global_scopes["opener"].allow;
      scope.insert(scope.end(), entry.scope_allow->begin(), entry.scope_allow->end());
    }
  }
  return table;
}

std::optional<std::string> check_command_call(const PermissionTable& table, std::string_view name,
                                              const CallSource& source) {
  // A page not served from the application's own origin is refused before its command name is
  // examined.
  if (!source.own_page) return not_allowed(name);
  if (!name.starts_with("plugin:")) {
    // The program's own commands pass while no app manifest is present; with one present they are
    // refused here.
    if (!table.app_manifest_present) return std::nullopt;
    return not_allowed(name);
  }
  const std::string key(name);
  // A deny key with at least one grant refuses whatever the allow grants say; a deny key with an
  // empty grant list is ignored.
  if (auto it = table.denied.find(key); it != table.denied.end() && !it->second.empty())
    return not_allowed(name);
  const auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return not_allowed(name);
  const bool granted = std::any_of(it->second.begin(), it->second.end(),
                                   [&](const CommandGrant& g) { return grant_applies(g, source); });
  if (!granted) return not_allowed(name);
  return std::nullopt;
}

std::optional<std::string> check_opener_url(const PermissionTable& table, std::string_view url) {
  const auto refused = "Not allowed to open url " + std::string(url);
  const auto it = table.global_scopes.find("opener");
  if (it == table.global_scopes.end()) return refused;
  const auto pattern_matches = [&](const nlohmann::json& entry) {
    return entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
           wildcard_match(entry["url"].get_ref<const std::string&>(), url);
  };
  if (std::any_of(it->second.deny.begin(), it->second.deny.end(), pattern_matches)) return refused;
  if (std::any_of(it->second.allow.begin(), it->second.allow.end(), pattern_matches))
    return std::nullopt;
  return refused;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  // star records the last '*' seen and resume the text position it began absorbing from. On a
  // mismatch, the star takes one more character and matching restarts just after it.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty remainder, so "http*" matches "http".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace hl
