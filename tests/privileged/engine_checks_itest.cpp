// The argument checks of an "openvpn" request against a real working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "privileged/engine_checks.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;

class EngineArgumentChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is a child of the temporary directory, so a sibling such as vpn2 can be made next
    // to it as a place outside it.
    folder_ = dir_.path() / "vpn";
    // The sub folder exists so that sub/../openvpn.conf resolves through a real directory, while
    // missing/x in the path table has a parent that was never made.
    fs::create_directories(folder_ / "sub");
    // Only the configuration file is written; the auth, pid, log and status files in usual() never
    // exist, so these tests expect accepted paths to be allowed not to exist yet.
    test::write_file(folder_ / "openvpn.conf", "client\n");
  }
  // Joins the name to the folder without normalising it, so in("../vpn2/x.conf") keeps its ".."
  // and the check itself must see that it leads out.
  std::string in(const std::string& name) const { return (folder_ / name).string(); }
  // The client's usual command line on this platform.
  std::vector<std::string> usual() const {
    // Every path is built with in(); the "1" after the status file is its interval, and the three
    // pull filters are the only ones the refusal table shows being accepted.
    return {"--config",
            in("openvpn.conf"),
            "--auth-user-pass",
            in("openvpn.auth"),
            "--writepid",
            in("openvpn.pid"),
            "--log",
            in("openvpn.log"),
            "--status",
            in("openvpn.status"),
            "1",
            "--connect-retry-max",
            "1",
            "--connect-timeout",
            "15",
            "--verb",
            "3",
            "--dev",
            "Harrowlyne",
            "--dev-type",
            "tun",
            "--block-outside-dns",  // leak protection: the helper's switch, never the engine's
            "--data-ciphers",
            "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305",
            "--data-ciphers-fallback",
            "AES-256-CBC",
            "--disable-dco",
            "--pull-filter",
            "ignore",
            "reneg-sec",
            "--pull-filter",
            "ignore",
            "reneg-bytes",
            "--pull-filter",
            "ignore",
            "block-outside-dns"};
  }
  // Turns the check's result into its refusal text, or "" when the result holds the other
  // alternative, the accepted arguments, so every expectation below can be a single string
  // comparison.
  std::string reason(const std::vector<std::string>& args) const {
    auto result = check_engine_arguments(args, folder_);
    if (auto* text = std::get_if<std::string>(&result)) return *text;
    return "";
  }

  // Holds the temporary directory that SetUp builds the folder in, for the length of each test.
  test::TempDir dir_;
  fs::path folder_;
};

// Passes although most of the named files are absent, and although it carries --block-outside-dns,
// which the built command line leaves out.
TEST_F(EngineArgumentChecks, TheClientsCommandLinePasses) {
  EXPECT_EQ(reason(usual()), "");
}

// Each case expects the exact refusal text, so rewording a message in the checks means changing
// this table.
TEST_F(EngineArgumentChecks, RefusalTable) {
  const std::string conf = in("openvpn.conf");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
  };
  // The first case shows that a missing --config is reported before an unknown option, the "stray
  // path" case that a value holding a backslash is checked as a path, and "second --config" that a
  // repeat is refused even when it names the same file.
  const Case cases[] = {
      {"no --config before any option is looked at",
       {"--evil"},
       "openvpn must be started with --config"},
      {"unlisted option",
       {"--config", conf, "--up", in("x.sh")},
       "openvpn option --up is not permitted"},
      {"the engine's daemon mode: the process started would not be the engine",
       {"--config", conf, "--daemon"},
       "openvpn option --daemon is not permitted"},
      {"two dashes alone", {"--config", conf, "--"}, "openvpn option -- is not permitted"},
      {"script level as an option",
       {"--config", conf, "--script-security", "2"},
       "openvpn option --script-security is not permitted"},
      {"Windows-only device option",
       {"--config", conf, "--dev-node", "Harrowlyne"},
       "openvpn option --dev-node is not permitted"},
      {"leak protection switch with a value",
       {"--config", conf, "--block-outside-dns", "1"},
       "openvpn option --block-outside-dns has too many values"},
      {"leak protection switch twice",
       {"--config", conf, "--block-outside-dns", "--block-outside-dns"},
       "openvpn option --block-outside-dns is given more than once"},
      {"config without value", {"--config"}, "openvpn option --config is missing its value"},
      {"bare log name",
       {"--config", conf, "--log", "openvpn.log"},
       "openvpn path openvpn.log is outside the configuration directory"},
      {"log outside",
       {"--config", conf, "--log", "/etc/shadow"},
       "openvpn path /etc/shadow is outside the configuration directory"},
      {"leaving through ..",
       {"--config", in("../vpn2/x.conf")},
       "openvpn path " + in("../vpn2/x.conf") + " is outside the configuration directory"},
      {"stray path",
       {"--config", conf, "--verb", "a\\b"},
       "openvpn path a\\b is outside the configuration directory"},
      {"second --config",
       {"--config", conf, "--config", in("sub/../openvpn.conf")},
       "openvpn option --config is given more than once"},
      {"a value before the first option",
       {"-x", "--config", conf},
       "openvpn argument -x does not follow an option"},
      {"extra value",
       {"--config", conf, "--verb", "3", "4"},
       "openvpn option --verb has too many values"},
      {"missing value in the middle",
       {"--config", conf, "--verb", "--disable-dco"},
       "openvpn option --verb is missing its value"},
      {"switch with a value",
       {"--config", conf, "--persist-tun", "x"},
       "openvpn option --persist-tun has too many values"},
      {"wrong device",
       {"--config", conf, "--dev", "tun0"},
       "openvpn option --dev does not accept the value tun0"},
      {"wrong device type",
       {"--config", conf, "--dev-type", "tap"},
       "openvpn option --dev-type does not accept the value tap"},
      {"number with letters",
       {"--config", conf, "--verb", "3x"},
       "openvpn option --verb does not accept the value 3x"},
      // From level 5 the engine logs every packet, at 9 their contents.
      {"a verbosity that dumps packets",
       {"--config", conf, "--verb", "9"},
       "openvpn option --verb does not accept the value 9"},
      {"a verbosity that logs every packet",
       {"--config", conf, "--verb", "5"},
       "openvpn option --verb does not accept the value 5"},
      {"status interval not a number",
       {"--config", conf, "--status", in("openvpn.status"), "-1"},
       "openvpn option --status does not accept the value -1"},
      {"cipher list with a blank",
       {"--config", conf, "--data-ciphers", "AES-256-GCM:x y"},
       "openvpn option --data-ciphers does not accept the value AES-256-GCM:x y"},
      {"pull filter that accepts",
       {"--config", conf, "--pull-filter", "accept", "route"},
       "openvpn option --pull-filter does not accept the value accept"},
      {"pull filter of another option",
       {"--config", conf, "--pull-filter", "ignore", "route"},
       "openvpn option --pull-filter does not accept the value route"},
      {"same pull filter twice",
       {"--config", conf, "--pull-filter", "ignore", "reneg-sec", "--pull-filter", "ignore",
        "reneg-sec"},
       "openvpn option --pull-filter is given more than once"},
  };
  // SCOPED_TRACE tags each failure with the case name, and EXPECT rather than ASSERT lets the loop
  // go on, so one run reports every case that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reason(c.args), c.reason);
  }
}

// Without a folder there is nothing to hold paths against, so even the usual command line is
// refused, with its own text rather than a path message.
TEST_F(EngineArgumentChecks, NoFolderRefusesEverything) {
  auto result = check_engine_arguments(usual(), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "no configuration directory is set");
}

TEST_F(EngineArgumentChecks, PathsInsideTheFolder) {
  // The link sits inside the folder but points at the sibling, so a path through it starts with
  // the folder's text yet is expected to count as outside, which only resolving the link can show.
  fs::create_directories(dir_.path() / "vpn2");
  fs::create_symlink(dir_.path() / "vpn2", folder_ / "escape");
  struct Case {
    std::string candidate;
    bool inside;
  };
  // The folder itself counts as inside, and a missing last part (not-yet.log) is accepted while a
  // missing parent (missing/x) is not; a bare name or an empty string is refused rather than taken
  // relative to the folder.
  const Case cases[] = {
      {in("openvpn.conf"), true},
      {in("not-yet.log"), true},
      {folder_.string(), true},
      {in("sub/../openvpn.conf"), true},
      {in("../vpn/openvpn.conf"), true},
      {in("../vpn2/x"), false},
      {(dir_.path() / "vpn2").string(), false},
      {in("escape/x"), false},  // a link out of the folder
      {in("missing/x"), false},
      {"openvpn.conf", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(path_in_config_directory(folder_, c.candidate), c.inside);
  }
  // A folder that does not exist contains nothing, not even a path written beneath it.
  EXPECT_FALSE(
      path_in_config_directory(dir_.path() / "absent", (dir_.path() / "absent/x").string()));
  // An empty or relative folder refuses even a well-formed absolute path.
  EXPECT_FALSE(path_in_config_directory("", "/etc/shadow"));
  EXPECT_FALSE(path_in_config_directory("relative", "/etc/shadow"));
}

TEST_F(EngineArgumentChecks, CommandLineMovesFilesIntoTheRunFolderWithTheLogFirst) {
  // The check must accept usual() first; the builder then works on the parsed arguments, not on
  // the raw strings.
  auto result = check_engine_arguments(usual(), folder_);
  ASSERT_TRUE(std::holds_alternative<EngineArguments>(result));
  // Paths keep only their file names and move under the run folder given here, while
  // --auth-user-pass takes the descriptor path in place of its file.
  const auto line = engine_command_line(std::get<EngineArguments>(result), "/run/harrowlyne/1000",
                                        "/proc/self/fd/3", ProfileFacts{});
  // The log comes first and --nobind next, since default ProfileFacts give the same line as binds
  // false; --block-outside-dns is gone, --verb moves behind the pull filters, and --mute 100 and
  // --script-security 1 close the line.
  const std::vector<std::string> expected = {"--log",
                                             "/run/harrowlyne/1000/openvpn.log",
                                             "--nobind",
                                             "--config",
                                             "/run/harrowlyne/1000/openvpn.conf",
                                             "--auth-user-pass",
                                             "/proc/self/fd/3",
                                             "--writepid",
                                             "/run/harrowlyne/1000/openvpn.pid",
                                             "--status",
                                             "/run/harrowlyne/1000/openvpn.status",
                                             "1",
                                             "--connect-retry-max",
                                             "1",
                                             "--connect-timeout",
                                             "15",
                                             "--dev",
                                             "Harrowlyne",
                                             "--dev-type",
                                             "tun",
                                             "--data-ciphers",
                                             "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305",
                                             "--data-ciphers-fallback",
                                             "AES-256-CBC",
                                             "--disable-dco",
                                             "--pull-filter",
                                             "ignore",
                                             "reneg-sec",
                                             "--pull-filter",
                                             "ignore",
                                             "reneg-bytes",
                                             "--pull-filter",
                                             "ignore",
                                             "block-outside-dns",
                                             "--verb",
                                             "3",
                                             "--mute",
                                             "100",
                                             "--script-security",
                                             "1"};
  EXPECT_EQ(line, expected);
}

// The engine binds a local port only when the profile asks for one (of 1024 or above), and the
// log level always comes after the profile, whose own level then never applies.
TEST_F(EngineArgumentChecks, CommandLineBindsOnlyWhenAskedAndSetsTheLevelLast) {
  // The input carries only --config, so any other option in the result is added by
  // engine_command_line itself, and no --log appears because none was given.
  auto result = check_engine_arguments({"--config", in("openvpn.conf")}, folder_);
  ASSERT_TRUE(std::holds_alternative<EngineArguments>(result));
  const auto& arguments = std::get<EngineArguments>(result);
  // Asking to bind drops --nobind; --verb 3 still appears although the input had no --verb, so the
  // level is always set, not copied.
  EXPECT_EQ(engine_command_line(arguments, "/r", "/c", ProfileFacts{.binds = true}),
            (std::vector<std::string>{"--config", "/r/openvpn.conf", "--verb", "3", "--mute", "100",
                                      "--script-security", "1"}));
  // The only difference from the binding case is the leading --nobind, placed before --config.
  EXPECT_EQ(engine_command_line(arguments, "/r", "/c", ProfileFacts{.binds = false}),
            (std::vector<std::string>{"--nobind", "--config", "/r/openvpn.conf", "--verb", "3",
                                      "--mute", "100", "--script-security", "1"}));
}

}  // namespace
}  // namespace hl
