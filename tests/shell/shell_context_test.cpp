// The compiled-in context: identity, window, policy, package metadata and the hand-over of the
// asset table and the window icon.

#include <gtest/gtest.h>

#include "shell/bridge_protocol.h"
#include "shell/shell_context.h"

namespace hl {
namespace {

// Builds the context with an icon loader that records it was called and returns a 4×4 image, then
// checks every configured value the context carries.
TEST(ShellContext, CarriesTheConfiguredValues) {
  bool icon_asked = false;
  auto built = build_shell_context(embedded_asset_table(), [&]() -> Result<RgbaImage> {
    icon_asked = true;
    // 4 * 4 * 4 is 64 bytes: four bytes per pixel for a 4×4 image, all set to 0xff.
    return RgbaImage{std::vector<std::uint8_t>(4 * 4 * 4, 0xff), 4, 4};
  });
  ASSERT_TRUE(built);
  const ShellContext& context = built.value();
  const ShellConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Harrowlyne");
  EXPECT_EQ(config.version, "2.1.0");
  EXPECT_EQ(config.identifier, "net.quorvel.vpn");
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(config.security.content_security_policy, configured_security_policy());
  // No separate policy is configured for development, so the field stays empty.
  EXPECT_EQ(config.security.dev_content_security_policy, std::nullopt);
  EXPECT_FALSE(config.security.asset_protocol_enabled);
  EXPECT_FALSE(config.security.freeze_prototype);

  ASSERT_EQ(config.windows.size(), 1u);
  const MainWindowConfig& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Harrowlyne");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.width, 840);
  EXPECT_EQ(window.height, 780);
  EXPECT_EQ(window.min_width, 760);
  EXPECT_EQ(window.min_height, 640);
  EXPECT_TRUE(window.centered && window.resizable && window.visible && window.decorations);
  EXPECT_FALSE(window.always_on_top || window.transparent || window.zoom_hotkeys_enabled);

  EXPECT_EQ(context.package.name, "Harrowlyne");
  // The package version is held as parsed parts, here 2, 1 and 0 with empty pre-release and build
  // strings.
  EXPECT_EQ(context.package.version, (SemanticVersion{2, 1, 0, "", ""}));
  EXPECT_EQ(context.package.authors, "Harrowlyne <support@harrowlyne.example>");
  EXPECT_EQ(context.package.description, "Harrowlyne desktop client for Linux, macOS and Windows");
  EXPECT_EQ(context.package.package_name, "harrowlyne");

  EXPECT_TRUE(icon_asked);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 4u);
  // Equal data pointers mean the context's table uses the same entries as the embedded table, not
  // a copy of them.
  EXPECT_EQ(context.assets.entries().data(), embedded_asset_table().entries().data());
  EXPECT_EQ(context.permissions.allowed.size(), 2u);
}

// A loader that fails does not fail the build: the context is still made, just with no default
// window icon.
TEST(ShellContext, AnIconThatDoesNotLoadLeavesTheWindowWithout) {
  auto built = build_shell_context(embedded_asset_table(), []() -> Result<RgbaImage> {
    return AppError::io("monochrome icons are not supported");
  });
  ASSERT_TRUE(built);
  EXPECT_FALSE(built.value().default_window_icon);
}

// Accepted versions have three numeric parts, with an optional "-" pre-release and an optional "+"
// build part, which are kept as separate strings.
TEST(ShellContext, SemanticVersions) {
  EXPECT_EQ(parse_semantic_version("2.1.0"), (SemanticVersion{2, 1, 0, "", ""}));
  EXPECT_EQ(parse_semantic_version("10.0.7-rc.1+build.5"),
            (SemanticVersion{10, 0, 7, "rc.1", "build.5"}));
  // Each of these must yield nothing: empty text, only two or four numeric parts, a leading zero,
  // a non-digit part, an empty part, an empty pre-release after "-", a leading minus, an empty
  // build identifier, and leading whitespace.
  for (std::string_view bad : {"", "2.1", "2.1.0.0", "02.1.0", "2.1.x", "2..0", "2.1.0-", "-1.0.0",
                               "2.1.0+a..b", " 2.1.0"})
    EXPECT_EQ(parse_semantic_version(bad), std::nullopt) << bad;
}

TEST(BridgeProtocol, CallsAndReplies) {
  // The repeated "email" key inside args checks which value the parser keeps.
  auto call = parse_bridge_call(R"({"command":"login","args":{"email":"a@b.c","email":"d@e.f"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "login");
  // A repeated key: the later value.
  EXPECT_EQ(call->args, nlohmann::json({{"email", "d@e.f"}}));
  // When args is missing it becomes an empty object, but an explicit null stays null.
  EXPECT_EQ(parse_bridge_call(R"({"command":"app_info"})")->args, nlohmann::json::object());
  EXPECT_EQ(parse_bridge_call(R"({"command":"x","args":null})")->args, nullptr);
  // Rejected inputs: empty text, a non-object, a bare string, no command, a non-string command,
  // and JSON that is cut short.
  for (std::string_view bad :
       {"", "[]", "\"app_info\"", R"({"args":{}})", R"({"command":3})", R"({"command":"x")"})
    EXPECT_FALSE(parse_bridge_call(bad)) << bad;

  // The argument is already JSON text, and it is placed unchanged under "ok" or "error".
  EXPECT_EQ(resolved_envelope(R"({"name":"Harrowlyne"})"), R"({"ok":{"name":"Harrowlyne"}})");
  EXPECT_EQ(resolved_envelope("null"), R"({"ok":null})");
  EXPECT_EQ(rejected_envelope(R"({"code":"io","message":"m"})"),
            R"({"error":{"code":"io","message":"m"}})");
  // Plain text is written as a JSON string, so its quotes and line feed come out escaped.
  EXPECT_EQ(rejected_text_envelope("Command \"x\" not found\n"),
            R"({"error":"Command \"x\" not found\n"})");
  // A byte that is not valid UTF-8 is replaced in the output, so the envelope is still made
  // instead of failing.
  EXPECT_EQ(rejected_text_envelope("bad \xff byte"), "{\"error\":\"bad \xEF\xBF\xBD byte\"}");
}

}  // namespace
}  // namespace hl
