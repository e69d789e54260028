// Building the context from a state file on disk: repairs are written back only when they changed
// something, a refused base URL stops the build, an adopted engine shows in the live status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_context.h"
#include "core/state/session_file.h"
#include "core/state/state_file.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

// Integration tests that build the application context from a temporary data folder with
// new_app_context, then check both the folder's files and the context's locked state. Every build
// uses this default URL, the fixture's fake clock and one set of engine probes: RunningEngine
// reports a live tunnel and NoEngineProbes reports none. Table tests reuse one folder and
// overwrite the state file before each row's build. The rows show this default replacing an empty
// or development base URL, while a folder with no state file still yields kDefaultBaseUrl.
constexpr std::string_view kDefault = "https://default.example/api/v1";

// Probes for an engine whose tunnel is up: whatever path or alias is passed, they answer with a
// live device named Harrowlyne, 7 received and 9 sent bytes, and the address 10.8.0.6.
class RunningEngine final : public EngineProbes {
 public:
  EngineTunnel openvpn_tunnel(const std::filesystem::path&) const override {
    return EngineTunnel::Up;
  }
  std::optional<std::string> find_tunnel_interface() const override { return "Harrowlyne"; }
  InterfaceCounters interface_traffic_counters(std::string_view) const override { return {7, 9}; }
  std::optional<std::string> read_tunnel_address(const std::filesystem::path&) const override {
    return "10.8.0.6";
  }
};

class ContextBuild : public ::testing::Test {
 protected:
  std::filesystem::path state_file() const { return dir_ / "app-state.json"; }
  // Compact on purpose: any rewrite is pretty, so unchanged bytes prove no write happened.
  void write_state(const std::string& settings_json, const std::string& extra = "") {
    test::write_file(state_file(), "{\"settings\":" + settings_json + extra + "}");
  }
  // The probes decide whether a stored tunnel is taken over; the folder, kDefault and the fixed
  // clock are the same for every build.
  Result<AppContext> build(const EngineProbes& probes) {
    return new_app_context(dir_.path(), kDefault, probes, clock_);
  }

  test::TempDir dir_;
  // Start-up wall time: an adopted tunnel with no stored start reports this value as its since.
  test::FakeClock clock_{1'750'000'000};
  NoEngineProbes no_engine_;
};

// Saves cut short by an earlier run's end left their temporaries; the start removes exactly
// those and keeps everything else in the folder.
TEST_F(ContextBuild, RemovesTheTemporariesOfUnfinishedSaves) {
  namespace fs = std::filesystem;
  // Leftovers are a dot, the state or session file name, a dot and six letters or digits. Each
  // kept name breaks that form in one way: a five-character or hyphenated suffix, an extra
  // extension, no leading dot, another base name, an empty suffix, or a name that only starts like
  // the state file's.
  const std::vector<std::string> leftovers = {".app-state.json.Ab12Cd", ".session.json.zZ90qQ"};
  const std::vector<std::string> kept = {".app-state.json.Ab12C",  ".app-state.json.Ab12Cd.x",
                                         ".app-state.json.Ab-2Cd", "app-state.json.Ab12Cd",
                                         ".other.json.Ab12Cd",     ".session.json.",
                                         ".app-state.jsonX.Ab12Cd"};
  for (const auto& name : leftovers)
    test::write_file(dir_ / name, "{\"token\":\"secret\"}");
  for (const auto& name : kept)
    test::write_file(dir_ / name, "x");
  // A directory and a symlink whose names fit the leftover form must both survive, so only regular
  // files are removed.
  fs::create_directory(dir_ / ".session.json.Folder");
  fs::create_symlink(dir_ / "app-state.json.Ab12Cd", dir_ / ".app-state.json.Link12");

  ASSERT_TRUE(build(no_engine_).ok());
  for (const auto& name : leftovers)
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / ".session.json.Folder"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".app-state.json.Link12"));
}

// The session file's token is restored only when its recorded base URL equals the context's. With
// no state file that URL is kDefaultBaseUrl, so the second row gets no token.
TEST_F(ContextBuild, TakesTheStoredSessionsTokenOnlyForItsOwnBaseUrl) {
  struct Row {
    const char* name;
    std::string session_base_url;
    std::optional<std::string> token;
  };
  const Row rows[] = {
      {"made against this service", std::string(kDefaultBaseUrl), "tok-1"},
      {"made against another service", "https://other.example/api/v1", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(write_session_file(dir_ / "session.json",
                                   {"tok-1", "a@example.com", "A", 5, row.session_base_url})
                    .ok());
    auto ctx = build(no_engine_);
    ASSERT_TRUE(ctx.ok()) << debug_app_error(ctx.error());
    EXPECT_EQ((*ctx)->api.lock()->token, row.token);
  }
}

TEST_F(ContextBuild, PathsComeFromTheDataFolder) {
  auto ctx = build(no_engine_);
  ASSERT_TRUE(ctx.ok()) << debug_app_error(ctx.error());
  EXPECT_EQ((*ctx)->state_path, dir_ / "app-state.json");
  EXPECT_EQ((*ctx)->session_path, dir_ / "session.json");
  EXPECT_EQ((*ctx)->vpn_dir, dir_ / "vpn");
  // A build from an empty folder creates neither the session file nor the state file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "session.json"));
  // No state file: the default state carries the compiled-in base URL, which needs no repair.
  EXPECT_EQ((*ctx)->api.lock()->base_url, kDefaultBaseUrl);
  EXPECT_EQ((*ctx)->api.lock()->token, std::nullopt);
  EXPECT_EQ((*ctx)->api_base_url, kDefaultBaseUrl);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "app-state.json"));
  EXPECT_EQ(*(*ctx)->status.lock(), ConnectionStatus{});
}

TEST_F(ContextBuild, RewritesTheFileOnlyWhenARepairChangedSomething) {
  struct Row {
    const char* name;
    std::string settings;
    bool rewritten;
    std::string base_url;
    std::optional<std::string> schedule_time;
    bool schedule_enabled;
  };
  // Each row gives the stored settings, whether the bytes on disk change, and the repaired base
  // URL, time and enabled flag. A one-digit hour is padded and the schedule stays on; hour 25
  // clears the time and switches the schedule off.
  const std::vector<Row> rows = {
      {"already normal", R"({"base_url":"https://h.example/api/v1","schedule_time":"07:05"})",
       false, "https://h.example/api/v1", "07:05", false},
      {"blanks and slashes", R"({"base_url":"  https://h.example/api/v1// "})", true,
       "https://h.example/api/v1", std::nullopt, false},
      {"empty base URL", R"({"base_url":""})", true, std::string(kDefault), std::nullopt, false},
      {"development URL", R"({"base_url":"http://localhost:8000/api/v1/"})", true,
       std::string(kDefault), std::nullopt, false},
      {"one-digit hour",
       R"({"base_url":"https://h.example/api/v1","schedule_enabled":true,"schedule_time":"7:05"})",
       true, "https://h.example/api/v1", "07:05", true},
      {"hour 25",
       R"({"base_url":"https://h.example/api/v1","schedule_enabled":true,"schedule_time":"25:00"})",
       true, "https://h.example/api/v1", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_state(row.settings);
    const std::string before = test::read_file(state_file());
    auto ctx = build(no_engine_);
    ASSERT_TRUE(ctx.ok()) << debug_app_error(ctx.error());
    const std::string after = test::read_file(state_file());
    EXPECT_EQ(after != before, row.rewritten);
    AppSettings settings = (*ctx)->state.lock()->settings;
    EXPECT_EQ(settings.base_url, row.base_url);
    EXPECT_EQ(settings.schedule_time, row.schedule_time);
    EXPECT_EQ(settings.schedule_enabled, row.schedule_enabled);
    EXPECT_EQ((*ctx)->api.lock()->base_url, row.base_url);
    // A rewritten file must load back to exactly the settings the context holds, so the repair and
    // the save agree.
    if (row.rewritten) {
      EXPECT_EQ(load_app_state(state_file()).settings, settings);
    }
  }
}

TEST_F(ContextBuild, RefusedBaseUrlFailsTheBuild) {
  struct Row {
    const char* stored;
    const char* message;
  };
  // Unlike the development URL in the repair table, these survive the repairs and then fail
  // validation. The uppercase scheme fails because the https prefix is compared byte for byte, and
  // plain http is refused for a host that is not loopback.
  const std::vector<Row> rows = {
      {"ftp://h.example/api/v1", "API base URL must start with https://"},
      {"HTTPS://h.example/api/v1", "API base URL must start with https://"},
      {"http://h.example/api/v1", "API base URL must start with https://"},  // not loopback (D4)
      {"https://h.example/api/v2", "API base URL must point at /api/v1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    write_state(std::string(R"({"base_url":")") + row.stored + "\"}");
    auto ctx = build(no_engine_);
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(ctx.error(), AppError::invalid_config(row.message));
  }
}

TEST_F(ContextBuild, AdoptsARunningEngineWithoutTouchingTheFile) {
  // The stored connection has no start time and no tunnel-up counters, and it names an old device,
  // old0.
  write_state(R"({"base_url":"https://h.example/api/v1"})",
              R"(,"connection":{"interface":"old0","profile_id":"de-1","since":null,)"
              R"("protocol":"openvpn"})");
  const std::string before = test::read_file(state_file());
  RunningEngine engine;
  auto ctx = build(engine);
  ASSERT_TRUE(ctx.ok());
  ConnectionStatus status = *(*ctx)->status.lock();
  EXPECT_EQ(status.state, ConnectionState::Connected);
  EXPECT_EQ(status.profile_id, "de-1");
  EXPECT_EQ(status.since, 1'750'000'000);  // no stored start: the start-up time
  EXPECT_EQ(status.interface, "Harrowlyne");
  EXPECT_EQ(status.rx_bytes, 0u);  // no figures stored: counted from the device's now
  EXPECT_EQ(status.local_ip, "10.8.0.6");
  // The stored record keeps old0 and the file stays byte for byte the same: adoption changes only
  // the live status.
  EXPECT_EQ((*ctx)->state.lock()->connection.interface, "old0");
  // No baseline_ip was stored, so no public address baseline is set.
  EXPECT_EQ((*ctx)->public_ip_baseline.snapshot(), std::nullopt);
  EXPECT_EQ(test::read_file(state_file()), before);
}

// A recorded tunnel whose engine ended while the client was not running: its working files go at
// the start; a tunnel taken over, or none recorded, leaves the folder alone.
TEST_F(ContextBuild, ForgetsTheFilesOfATunnelThatEndedMeanwhile) {
  // Records each directory handed to forget_ended_engine; the vector is mutable because every
  // probe method is const.
  class Probes final : public EngineProbes {
   public:
    EngineTunnel tunnel = EngineTunnel::Ended;
    mutable std::vector<std::filesystem::path> forgotten;
    EngineTunnel openvpn_tunnel(const std::filesystem::path&) const override { return tunnel; }
    std::optional<std::string> find_tunnel_interface() const override { return std::nullopt; }
    InterfaceCounters interface_traffic_counters(std::string_view) const override { return {}; }
    std::optional<std::string> read_tunnel_address(const std::filesystem::path&) const override {
      return std::nullopt;
    }
    void forget_ended_engine(const std::filesystem::path& dir) const override {
      forgotten.push_back(dir);
    }
  };
  struct Row {
    const char* name;
    const char* connection;
    EngineTunnel tunnel;
    bool forgotten;
  };
  // Files are forgotten only when an openvpn connection is recorded and the engine reports Ended.
  // In that case the data folder's vpn directory is the one passed.
  const Row rows[] = {
      {"engine gone", R"({"protocol":"openvpn","since":5})", EngineTunnel::Ended, true},
      {"engine taken over", R"({"protocol":"openvpn","since":5})", EngineTunnel::Up, false},
      // Nothing of a running engine's goes, whatever its tunnel is doing.
      {"engine restarting its tunnel", R"({"protocol":"openvpn","since":5})", EngineTunnel::Down,
       false},
      {"nothing recorded", "{}", EngineTunnel::Ended, false},
      {"not ours", R"({"protocol":"wireguard"})", EngineTunnel::Ended, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_state(R"({"base_url":"https://h.example/api/v1"})",
                std::string(R"(,"connection":)") + row.connection);
    Probes probes;
    probes.tunnel = row.tunnel;
    ASSERT_TRUE(build(probes).ok());
    EXPECT_EQ(probes.forgotten, row.forgotten ? std::vector<std::filesystem::path>{dir_ / "vpn"}
                                              : std::vector<std::filesystem::path>{});
  }
}

// A restart while connected: the tunnel counts from its stored tunnel-up figures, its session runs
// from its stored start, and the address seen before it is the baseline again.
TEST_F(ContextBuild, AdoptsTheStoredTunnelWhole) {
  // The stored start 1'749'999'400 against the clock's 1'750'000'000 gives 600 seconds up.
  // Tunnel-up figures of 2 and 4 against RunningEngine's 7 and 9 give 5 bytes each way.
  write_state(R"({"base_url":"https://h.example/api/v1"})",
              R"(,"connection":{"interface":"Harrowlyne","profile_id":"de-1",)"
              R"("since":1749999400,"protocol":"openvpn","rx_bytes_at_start":2,)"
              R"("tx_bytes_at_start":4,"baseline_ip":"198.51.100.7"})");
  RunningEngine engine;
  auto ctx = build(engine);
  ASSERT_TRUE(ctx.ok());
  const ConnectionStatus status = (*ctx)->status.snapshot();
  EXPECT_EQ(status.since, 1'749'999'400);
  EXPECT_EQ(status.rx_bytes, 5u);
  EXPECT_EQ(status.tx_bytes, 5u);
  const auto start = (*ctx)->tunnel_start_counters.snapshot();
  ASSERT_TRUE(start);
  // The monotonic start is placed 600 seconds before now, so the tunnel's age matches its stored
  // wall start.
  EXPECT_EQ(start->seconds_up(clock_.now_monotonic()), 600);
  const auto baseline = (*ctx)->public_ip_baseline.snapshot();
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->ip, "198.51.100.7");
}

}  // namespace
}  // namespace hl
