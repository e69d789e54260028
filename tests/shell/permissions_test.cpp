// The window's permissions: which calls the page may make, the opener's URL scope and the
// opener's arguments.

#include <gtest/gtest.h>

#include "shell/opener_args.h"
#include "shell/permissions.h"

namespace hl {
namespace {

// Each allowed row uses this source. Other rows vary the first field (the remote source) or the
// second (another window).
const CallSource kMain{true, "main", "main"};

// The table allows exactly two commands, each granted to window "main". It has no denials, no
// command scopes and no app manifest. The opener's global scope allows four URL patterns.
TEST(Permissions, TheWindowHoldsOnlyTheOpenersDefaultSet) {
  const PermissionTable table = build_permission_table();
  ASSERT_EQ(table.allowed.size(), 2u);
  for (std::string_view key : {kOpenUrlCommand, kRevealCommand}) {
    const auto it = table.allowed.find(std::string(key));
    ASSERT_NE(it, table.allowed.end()) << key;
    EXPECT_EQ(it->second, (std::vector<CommandGrant>{{{"main"}, {}, std::nullopt}})) << key;
  }
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_FALSE(table.app_manifest_present);

  ASSERT_EQ(table.global_scopes.size(), 1u);
  const ScopeLists& scope = table.global_scopes.at("opener");
  EXPECT_EQ(nlohmann::json(scope.allow), nlohmann::json::parse(R"([{"url":"mailto:*"},
    {"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(scope.deny.empty());

  ASSERT_EQ(table.manifests.size(), 1u);
  const PluginManifest& opener = table.manifests.at("opener");
  std::vector<std::string> ids;
  // The expected ids are in sorted order, so the test relies on the permissions being iterated
  // sorted.
  for (const auto& [id, entry] : opener.permissions)
    ids.push_back(id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                      "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                                      "deny-reveal-item-in-dir"}));
  EXPECT_EQ(opener.default_set.permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
}

// check_command_call returns nullopt to allow a call, or the refusal text otherwise. Non-plugin
// names pass from main, even unknown ones, but not from the remote source. Plugin commands need a
// grant, matched case-sensitively: open_path, every window command, the upper-cased name and a
// bare "plugin:" are all refused.
TEST(Permissions, CallsFromThePage) {
  const PermissionTable table = build_permission_table();
  const CallSource remote{false, "main", "main"};
  const CallSource other_window{true, "second", "main"};
  struct Row {
    std::string_view name;
    CallSource source;
    std::optional<std::string_view> refusal;
  };
  const Row rows[] = {
      {"plugin:opener|open_url", kMain, std::nullopt},
      {"plugin:opener|reveal_item_in_dir", kMain, std::nullopt},
      {"connect_vpn", kMain, std::nullopt},
      {"no_such_command", kMain, std::nullopt},  // the dispatcher answers unknown names
      {"connect_vpn", remote, "Command connect_vpn not allowed by ACL"},
      {"plugin:opener|open_url", remote, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:opener|open_url", other_window, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:opener|open_path", kMain, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|inner_size", kMain, "Command plugin:window|inner_size not allowed by ACL"},
      {"plugin:window|set_title", kMain, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|close", kMain, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|start_dragging", kMain,
       "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:opener|OPEN_URL", kMain, "Command plugin:opener|OPEN_URL not allowed by ACL"},
      {"plugin:", kMain, "Command plugin: not allowed by ACL"},
  };
  for (const Row& row : rows) {
    const auto refusal = check_command_call(table, row.name, row.source);
    if (row.refusal) {
      EXPECT_EQ(refusal, std::string(*row.refusal)) << row.name;
    } else {
      EXPECT_EQ(refusal, std::nullopt) << row.name;
    }
  }
}

TEST(Permissions, OpenerUrlScope) {
  const PermissionTable table = build_permission_table();
  const std::string_view allowed[] = {
      "https://harrowlyne.example/",
      "http://example.com/a?b=c",
      "mailto:support@example.com",
      "tel:+441234567",
      "https://",
  };
  for (std::string_view url : allowed)
    EXPECT_EQ(check_opener_url(table, url), std::nullopt) << url;
  const std::string_view refused[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.com/",
      "HTTPS://example.com/",
      "harrowlyne://localhost/index.html",
      " https://example.com/",
      "",
      "/usr/bin/xterm",
  };
  for (std::string_view url : refused)
    EXPECT_EQ(check_opener_url(table, url), "Not allowed to open url " + std::string(url)) << url;
  EXPECT_EQ(check_opener_url(PermissionTable{}, "https://x/"),
            "Not allowed to open url https://x/");
}

// "*" matches any run of characters, including none, and the rest must match exactly across the
// whole text. "a*b*c" against "aXbYbc" needs the first "*" to reach past the first "b". An empty
// pattern matches only empty text.
TEST(Permissions, WildcardPatterns) {
  struct Row {
    std::string_view pattern, text;
    bool match;
  };
  const Row rows[] = {
      {"main", "main", true},    {"main", "main2", false}, {"*", "", true},
      {"m*n", "main", true},     {"m*n", "mai", false},    {"*in*", "main", true},
      {"a*b*c", "aXbYbc", true}, {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false},
      {"**", "anything", true},  {"", "", true},           {"", "x", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(wildcard_match(row.pattern, row.text), row.match) << row.pattern << " " << row.text;
}

// Missing keys, null or object arguments without the key, wrong types, a non-string list element
// or an empty path all return an AppError naming the argument and the command.
TEST(OpenerArgs, MalformedCallsAreRefusedWithAText) {
  EXPECT_EQ(read_open_url_args({{"url", "https://x/"}}).value(), "https://x/");
  EXPECT_EQ(read_reveal_args({{"paths", {"/a", "/b c"}}}).value(),
            (std::vector<std::string>{"/a", "/b c"}));
  struct Row {
    nlohmann::json args;
    bool reveal;
    std::string_view text;
  };
  const Row rows[] = {
      {nlohmann::json::object(), false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {{{"url", 5}}, false, "invalid args `url` for command `open_url`: expected a string"},
      {nullptr, true,
       "invalid args `paths` for command `reveal_item_in_dir`: command reveal_item_in_dir missing "
       "required key paths"},
      {{{"paths", "/a"}},
       true,
       "invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths"},
      {{{"paths", {"/a", 1}}},
       true,
       "invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths"},
      {{{"paths", {""}}},
       true,
       "invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths"},
  };
  for (const Row& row : rows) {
    const AppError error =
        row.reveal ? read_reveal_args(row.args).error() : read_open_url_args(row.args).error();
    EXPECT_EQ(error.text(), row.text) << row.args;
  }
}

}  // namespace
}  // namespace hl
