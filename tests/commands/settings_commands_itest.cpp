// Favourites and settings, with the autostart entry checked after every save.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "command_fixture.h"
#include "commands/command_binding.h"

namespace hl {
namespace {

using nlohmann::json;

class Settings : public test::CommandFixture {
 protected:
  // The entry lives under the fixture's home, so each test starts with none.
  std::filesystem::path autostart_entry() const {
    return home() / ".config" / "autostart" / "harrowlyne.desktop";
  }
  // The stored settings as the interface holds them, with `change` applied.
  json edited(const std::function<void(json&)>& change) {
    // Starting from what get_settings returns means every row differs from valid settings in the
    // single field it changes.
    json settings = ok("get_settings");
    change(settings);
    return settings;
  }
  // Returns the raw reply instead of checking it, so refusals can be inspected.
  CommandReply save(const json& settings) {
    return call("save_settings", {{"settings", settings}});
  }
};

// Each refused row also turns connect_on_boot on. An entry on disk afterwards would therefore show
// that the autostart step ran before the check that refused the save.
TEST_F(Settings, EveryCheckComesBeforeTheAutostartEntryChanges) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string refusal;
  };
  // Volume outside 0 to 1 is refused. A schedule_days of 0 is refused with or without a schedule
  // profile, and so is 128, one past the 127 that a later test saves as the default. An hour of
  // 25, an enabled schedule with no time and a non-https base URL are refused as well.
  const std::vector<Row> rows = {
      {"volume above 1", [](json& s) { s["volume"] = 1.01; }, "Volume must be between 0 and 1."},
      {"volume below 0", [](json& s) { s["volume"] = -0.01; }, "Volume must be between 0 and 1."},
      {"no day with a schedule profile",
       [](json& s) {
         s["schedule_days"] = 0;
         s["schedule_profile_id"] = "srv11";
       },
       "Pick at least one day for the schedule."},
      {"no day without one", [](json& s) { s["schedule_days"] = 0; },
       "Pick at least one day for the schedule."},
      {"days above the week", [](json& s) { s["schedule_days"] = 128; },
       "Pick at least one day for the schedule."},
      {"a time that is no time", [](json& s) { s["schedule_time"] = "25:00"; },
       "Schedule time must be HH:MM."},
      {"a schedule without a time", [](json& s) { s["schedule_enabled"] = true; },
       "Pick a time before enabling the schedule."},
      {"a base URL the next start would refuse",
       [](json& s) { s["base_url"] = "http://service.example/api/v1"; },
       "API base URL must start with https://"},
  };
  // One snapshot serves all rows, so any refused save that leaked into memory or disk would break
  // every row after it.
  const AppSettings before = in_memory().settings;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json settings = edited(row.change);
    settings["connect_on_boot"] = true;
    json reply = json::parse(save(settings).json);
    EXPECT_EQ(reply["code"], "invalid_input");
    EXPECT_EQ(reply["message"], row.refusal);
    EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
    EXPECT_EQ(in_memory().settings, before);
    EXPECT_EQ(on_disk().settings, before);
  }
}

TEST_F(Settings, SavingSwitchesTheAutostartEntryOnlyWhenTheFlagChanges) {
  json on =
      ok("save_settings", {{"settings", edited([](json& s) { s["connect_on_boot"] = true; })}});
  EXPECT_EQ(on["connect_on_boot"], true);
  ASSERT_TRUE(std::filesystem::exists(autostart_entry()));
  // The written entry must hold an Exec= line.
  EXPECT_NE(test::read_file(autostart_entry()).find("Exec="), std::string::npos);
  EXPECT_EQ(ok("autostart_status"), true);

  // The flag unchanged: the entry is left as it is, whatever it holds.
  test::write_file(autostart_entry(), "[Desktop Entry]\nExec=edited by hand\n");
  ok("save_settings", {{"settings", edited([](json& s) { s["volume"] = 0; })}});
  EXPECT_EQ(test::read_file(autostart_entry()), "[Desktop Entry]\nExec=edited by hand\n");

  json off =
      ok("save_settings", {{"settings", edited([](json& s) { s["connect_on_boot"] = false; })}});
  // Turning the flag off removes the entry, and autostart_status then reports false.
  EXPECT_EQ(off["connect_on_boot"], false);
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
  EXPECT_EQ(ok("autostart_status"), false);

  // An entry that cannot be written fails the save before anything is stored.
  std::filesystem::remove_all(home() / ".config" / "autostart");
  // A plain file where the directory belongs makes writing the entry fail.
  test::write_file(home() / ".config" / "autostart", "a file where the folder goes");
  json failed = json::parse(save(edited([](json& s) {
                              s["connect_on_boot"] = true;
                              s["volume"] = 0.5;
                            })).json);
  EXPECT_EQ(failed["code"], "io");
  // A volume of 0.0 is the value from the earlier save, so the 0.5 sent here was not stored.
  EXPECT_EQ(in_memory().settings.volume, 0.0);
  EXPECT_FALSE(in_memory().settings.connect_on_boot);
}

TEST_F(Settings, SavedSettingsAreNormalisedAndTheScheduleBookkeepingKept) {
  // Seeded in memory so the test can show that a save keeps this value and ignores the one it is
  // sent.
  ctx_->state.lock()->settings.last_schedule_fire = "2025-01-01 09:05";
  json saved = ok("save_settings", {{"settings",
                                     {{"volume", 0},
                                      {"schedule_time", " 9:5 "},
                                      {"schedule_enabled", true},
                                      {"last_schedule_fire", "2030-01-01 00:00"},
                                      {"favorite_servers", {3, 1}}}}});
  // " 9:5 " is trimmed and zero-padded to "09:05".
  EXPECT_EQ(saved["schedule_time"], "09:05");
  EXPECT_EQ(saved["last_schedule_fire"], "2025-01-01 09:05");
  EXPECT_EQ(saved["base_url"], "");  // absent: the empty text, taken as the default at the start
  EXPECT_EQ(saved["volume"], 0.0);
  // Keys missing from the save take defaults: sound on and schedule_days 127.
  EXPECT_EQ(saved["sound_enabled"], true);
  EXPECT_EQ(saved["schedule_days"], 127);
  EXPECT_EQ(ok("get_settings"), saved);
  EXPECT_EQ(on_disk().settings.schedule_time, std::optional<std::string>("09:05"));
  // Fifteen keys in the order the interface knows.
  EXPECT_TRUE(
      call("get_settings")
          .json.starts_with(R"({"auto_connect":false,"connect_on_boot":false,"volume":0.0,)"));
  // By position, too.
  saved = ok("save_settings", {{"settings", json::array({true, false, 1})}});
  EXPECT_EQ(saved["auto_connect"], true);
  EXPECT_EQ(saved["volume"], 1.0);
  EXPECT_EQ(saved["favorite_servers"], json::array());
}

TEST_F(Settings, FavouritesToggleInPlace) {
  auto favorites = [&](std::uint64_t id) {
    return ok("toggle_favorite", {{"serverId", id}})["favorite_servers"];
  };
  // A toggle appends an id that is absent and removes one that is present. Any id is accepted.
  EXPECT_EQ(favorites(11), json({11}));
  EXPECT_EQ(favorites(999), json({11, 999}));  // no catalogue needed
  EXPECT_EQ(favorites(11), json({999}));
  EXPECT_EQ(favorites(11), json({999, 11}));
  ctx_->state.lock()->settings.favorite_servers = {5, 7, 5};
  // Of the duplicate 5s only the first is removed, which leaves {7, 5}. The result is also written
  // to disk.
  EXPECT_EQ(favorites(5), json({7, 5}));
  EXPECT_EQ(on_disk().settings.favorite_servers, (std::vector<std::uint64_t>{7, 5}));

  // Stored settings that break the schedule rules block every change until fixed.
  ctx_->state.lock()->settings.schedule_days = 0;
  // The refusal carries the same message a save would give for these settings.
  EXPECT_EQ(error("toggle_favorite", {{"serverId", 1}})["message"],
            "Pick at least one day for the schedule.");
}

// All 24 toggles are dispatched before any reply is awaited. The ids are distinct, so every toggle
// adds one, and 24 distinct stored ids show that no concurrent write overwrote another.
TEST_F(Settings, TogglesAtTheSameTimeAreNeverLost) {
  std::vector<std::future<CommandReply>> replies;
  for (std::uint64_t id = 1; id <= 24; ++id) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    replies.push_back(promise->get_future());
    dispatch_command(ctx_, *runtime_, "toggle_favorite", {{"serverId", id}},
                     [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
  }
  for (auto& reply : replies)
    EXPECT_EQ(reply.get().kind, CommandReply::Kind::Resolved);
  const std::vector<std::uint64_t> stored = on_disk().settings.favorite_servers;
  EXPECT_EQ(std::set<std::uint64_t>(stored.begin(), stored.end()).size(), 24u);
}

}  // namespace
}  // namespace hl
