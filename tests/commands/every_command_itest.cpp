// Every row of the table runs its command: none answers that it is not available, and the five
// commands without the context answer the same before and after a sign-in.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/command_table.h"
#include "platform/elevation.h"

namespace hl {
namespace {

using nlohmann::json;

class EveryCommand : public test::CommandFixture {};

// A readable value of each argument kind.
json sample_argument(ArgKind kind) {
  switch (kind) {
    case ArgKind::UnsignedInteger:
      return 1;
    case ArgKind::Text:
      return "x";
    case ArgKind::OptionalText:
      return "no-such-profile";
    case ArgKind::TextList:
      return json::array();
    case ArgKind::SettingsRecord:
    case ArgKind::PatchRecord:
      return json::object();
  }
  return nullptr;
}

TEST_F(EveryCommand, RunsItsBody) {
  for (const CommandRow& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    // Without administrator rights this would open the real elevation prompt.
    if (row.name == "request_elevation" && !is_elevated()) continue;
    json args = json::object();
    for (const ArgSpec& arg : row.args)
      args[std::string(arg.key)] = sample_argument(arg.kind);
    CommandReply reply = call(row.name, args);
    EXPECT_NE(reply.kind, CommandReply::Kind::RejectedWithText) << reply.json;
    EXPECT_EQ(reply.json.find("not available"), std::string::npos) << reply.json;
  }
}

TEST_F(EveryCommand, CommandsWithoutTheContextIgnoreTheirArgumentsAndTheSession) {
  const json info = ok("app_info");
  EXPECT_EQ(call("app_info").json,
            R"({"name":"Harrowlyne","version":"2.1.0","author":"Harrowlyne",)"
            R"("website":"https://harrowlyne.com/","platform":"linux","platform_label":"Linux",)"
            R"("device_name":"Harrowlyne Linux",)"
            R"("elevation_prompt":"administrator authentication prompt"})");
  const json report = ok("ensure_dependencies", {{"anything", true}});
  ASSERT_EQ(report["checks"].size(), 4u);
  EXPECT_EQ(report["checks"][1], (json{{"id", "elevation"},
                                       {"label", "Administrator approval (polkit)"},
                                       {"ok", true},
                                       {"required", true}}));
  EXPECT_EQ(report["checks"][3]["required"], false);
  EXPECT_EQ(ok("elevation_status"), false);  // no helper started by this process
  EXPECT_EQ(ok("autostart_status"), false);
  if (is_elevated()) {
    EXPECT_EQ(ok("request_elevation"), true);
  }
  EXPECT_EQ(ok("elevation_status"), false);  // an elevated client starts no helper for that

  sign_in();
  EXPECT_EQ(ok("app_info", {{"x", 1}}), info);
}

}  // namespace
}  // namespace hl
