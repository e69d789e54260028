// Notifications, the catalogue and the location list, history and recent connections, against the
// fake service and a virtual clock.

#include <gtest/gtest.h>

#include <chrono>

#include "app/state_ops.h"
#include "command_fixture.h"

namespace hl {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Catalog : public test::CommandFixture {
 protected:
  // Counts every request the fake service has recorded with the path "/servers", whatever its
  // method; tests compare it before and after a command to tell a fresh fetch from an answer out
  // of the cache.
  std::size_t server_fetches() const {
    std::size_t count = 0;
    for (auto& request : service_.requests())
      count += request.path == "/servers" ? 1 : 0;
    return count;
  }
  // Runs the change on the live state under its lock, which is released when the function returns;
  // nothing here saves the change to disk.
  void change_state(const std::function<void(AppState&)>& change) {
    auto state = ctx_->state.lock();
    change(*state);
  }
  // Collects the "id" of each element in list order, so a listing's order can be compared with an
  // expected vector.
  std::vector<std::uint64_t> ids(const json& list) const {
    std::vector<std::uint64_t> out;
    for (auto& n : list)
      out.push_back(n["id"]);
    return out;
  }
};

TEST_F(Catalog, NotificationsAreListedMarkedDismissedAndClearedAndEveryChangeIsSaved) {
  for (const char* title : {"A", "B", "C"})
    push_notification(ctx_, "info", title, "m");  // ids 0, 1, 2; newest first
  // Pushed in the order A, B, C, they get ids 0, 1, 2, and the listing puts the newest first.
  EXPECT_EQ(ids(ok("notifications")), (std::vector<std::uint64_t>{2, 1, 0}));

  // Marking answers the whole list with every entry read, and the saved file already holds the
  // change.
  json marked = ok("mark_notifications_read");
  for (auto& n : marked)
    EXPECT_EQ(n["read"], true);
  EXPECT_TRUE(on_disk().notifications.front().read);
  EXPECT_EQ(ok("notifications"), marked);

  // Dismissing id 1 leaves 2 and 0; an id that is not in the list (9) changes nothing and still
  // succeeds.
  EXPECT_EQ(ids(ok("dismiss_notification", {{"notificationId", 1}})),
            (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(ids(ok("dismiss_notification", {{"notificationId", 9}})),
            (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(on_disk().notifications.size(), 2u);
  // A string, a fraction or a negative id gets a text rejection rather than an error reply, and
  // the list in memory stays at two.
  for (const json& id : {json("5"), json(5.5), json(-1)}) {
    EXPECT_EQ(call("dismiss_notification", {{"notificationId", id}}).kind,
              CommandReply::Kind::RejectedWithText);
  }
  EXPECT_EQ(in_memory().notifications.size(), 2u);

  // Clearing empties memory and disk, but the next notification still gets id 3: a clear does not
  // reset the numbering.
  EXPECT_EQ(ok("clear_notifications"), json::array());
  EXPECT_TRUE(on_disk().notifications.empty());
  // The numbering goes on.
  EXPECT_EQ(push_notification(ctx_, "info", "D", "m").id, 3u);

  // An empty list is still written.
  std::filesystem::remove(data() / "app-state.json");
  // With the state file removed, clearing and marking an empty list both still answer, and the
  // file is written again.
  ok("clear_notifications");
  EXPECT_EQ(ok("mark_notifications_read"), json::array());
  EXPECT_TRUE(std::filesystem::exists(data() / "app-state.json"));
}

TEST_F(Catalog, RefreshingTheCatalogueCountsAndAnnouncesItsLocations) {
  // Before sign-in the refresh fails as unauthenticated and posts no notification.
  EXPECT_EQ(error("refresh_catalog")["code"], "unauthenticated");
  EXPECT_TRUE(in_memory().notifications.empty());

  sign_in();
  // Clearing first leaves the refresh's notification as the only one; the seeded catalogue has
  // four locations, and the refresh answers that count.
  ok("clear_notifications");
  EXPECT_EQ(ok("refresh_catalog"), 4);
  ASSERT_EQ(in_memory().notifications.size(), 1u);
  EXPECT_EQ(in_memory().notifications.front().kind, "success");
  EXPECT_EQ(in_memory().notifications.front().title, "Server list ready");
  EXPECT_EQ(in_memory().notifications.front().message, "4 locations are ready to connect.");
  // The profile for server 11 gets the id "srv11".
  json profiles = ok("list_profiles");
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(profiles[0]["id"], "srv11");
  EXPECT_EQ(profiles[0]["server_id"], 11);

  // A catalogue holding only this location is refused as invalid_input, and the earlier four
  // profiles and the single notification stay.
  service_.set_locations(
      {test::FakeLocation{"xx", "XX", "Nowhere", std::nullopt, {}, std::nullopt}});
  json refused = error("refresh_catalog");
  EXPECT_EQ(refused["code"], "invalid_input");
  EXPECT_EQ(refused["message"], "The server catalog returned no usable locations.");
  EXPECT_EQ(in_memory().notifications.size(), 1u);
  EXPECT_EQ(ok("list_profiles").size(), 4u);
}

TEST_F(Catalog, TheLocationListReusesAFetchForLessThanHalfAnHour) {
  // The sign-in's sync made the one fetch so far, and list_servers answers from it without
  // another.
  sign_in();  // the sign-in's sync fills the cache
  const std::size_t synced = server_fetches();
  ASSERT_EQ(synced, 1u);
  const std::string rows = call("list_servers").json;
  EXPECT_EQ(json::parse(rows).size(), 4u);
  EXPECT_EQ(server_fetches(), 1u);
  // The first row, keys in the order the interface reads them.
  EXPECT_EQ(
      rows.substr(0, rows.find('}') + 1),
      R"([{"id":"de-fra","city":"Frankfurt","country_code":"DE","host":"fra1.vpn.example.net",)"
      R"("protocols":["wireguard","openvpn"],"flag":null,"latency_ms":null,"imported":true,)"
      R"("server_id":11,"favorite":false,"connected":false})");

  // The cache is reused at 1799.9 s; 100 ms later, at exactly 1800 s, a second fetch is made.
  clock_.advance(1799s + 900ms);
  ok("list_servers");
  EXPECT_EQ(server_fetches(), 1u);
  clock_.advance(100ms);
  ok("list_servers");
  EXPECT_EQ(server_fetches(), 2u);

  // A failed fetch is the answer; the rows and the cache stay as they were.
  clock_.advance(1800s);
  // After another 1800 s the stale cache triggers a fetch that the scripted 503 fails; the failed
  // fetch does not restart the age, so the next list fetches again and the count reaches 4.
  service_.script({"GET", "/servers", 503, ""});
  EXPECT_EQ(error("list_servers")["code"], "upstream_unavailable");
  EXPECT_EQ(ctx_->server_rows.snapshot().size(), 4u);
  ok("list_servers");
  EXPECT_EQ(server_fetches(), 4u);

  // A refresh refills the cache and restarts its age.
  clock_.advance(1800s);
  // The refresh is fetch 5 and restarts the age, so the list straight after makes no fetch.
  ok("refresh_catalog");
  ok("list_servers");
  EXPECT_EQ(server_fetches(), 5u);
}

TEST_F(Catalog, RowsShowFavouritesAndTheServerOfTheTunnelThatIsUp) {
  sign_in();
  // Servers 21 and 41 are rows 1 and 3 in the seeded order.
  ok("toggle_favorite", {{"serverId", 21}});
  ok("toggle_favorite", {{"serverId", 41}});
  // Only a tunnel that is up marks its row: a connect still running does not, nor does an error
  // (which keeps its profile for the message) or a disconnect under way.
  const auto rows_in = [&](ConnectionState state) {
    {
      // The inner scope releases the status lock before list_servers runs.
      auto status = ctx_->status.lock();
      status->state = state;
      status->profile_id = "srv21";
    }
    return ok("list_servers");
  };
  json rows = rows_in(ConnectionState::Connected);
  EXPECT_EQ(rows[1]["favorite"], true);
  EXPECT_EQ(rows[1]["connected"], true);
  EXPECT_EQ(rows[3]["favorite"], true);
  EXPECT_EQ(rows[0]["connected"], false);
  // Every state but Connected leaves all rows unconnected, though the profile still names srv21.
  for (ConnectionState state : {ConnectionState::Connecting, ConnectionState::Error,
                                ConnectionState::Disconnecting, ConnectionState::Disconnected}) {
    SCOPED_TRACE(static_cast<int>(state));
    for (auto& row : rows_in(state))
      EXPECT_EQ(row["connected"], false);
  }

  rows_in(ConnectionState::Connected);
  // A connected status whose profile matches no row marks none.
  ctx_->status.lock()->profile_id = "gone";
  for (auto& row : ok("list_servers"))
    EXPECT_EQ(row["connected"], false);

  // An empty catalogue empties the rows.
  service_.set_locations({});
  // Only once the 1800 s have passed is the empty location set fetched; then both the answer and
  // the stored rows are empty.
  clock_.advance(1800s);
  EXPECT_EQ(ok("list_servers"), json::array());
  EXPECT_TRUE(ctx_->server_rows.snapshot().empty());
}

TEST_F(Catalog, AStaleCatalogueIsSyncedOnTheSignInCheck) {
  sign_in();
  struct Row {
    const char* name;
    bool keep_profiles;
    std::optional<std::int64_t> synced_ago;  // seconds before now; negative: in the future
    bool syncs;
  };
  // A sync runs with no profiles, no sync time, a time more than 1800 s old, or a time in the
  // future; exactly 1800 s still counts as fresh.
  const std::vector<Row> rows = {
      {"no profile, synced a second ago", false, 1, true},
      {"never synced", true, std::nullopt, true},
      {"1800 s old", true, 1800, false},
      {"1801 s old", true, 1801, true},
      {"synced in the future", true, -60, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    change_state([&](AppState& state) {
      if (!row.keep_profiles) state.profiles.clear();
      state.catalog_synced_at.reset();
      // A synced_ago of -60 puts the sync time 60 s ahead of the virtual clock.
      if (row.synced_ago) state.catalog_synced_at = clock_.now_unix() - *row.synced_ago;
    });
    const std::size_t before = server_fetches();
    EXPECT_EQ(ok("auth_status")["signed_in"], true);
    EXPECT_EQ(server_fetches() - before, row.syncs ? 1u : 0u);
    if (row.syncs) {
      // A sync stores the clock's current unix time as the sync time.
      EXPECT_EQ(in_memory().catalog_synced_at, clock_.now_unix());
    }
  }
}

TEST_F(Catalog, HistoryAndRecentConnectionsAreAnsweredAsStored) {
  EXPECT_EQ(ok("session_history"), json::array());
  EXPECT_EQ(ok("recent_connections"), json::array());
  // The lists come back in the stored order, not resorted.
  change_state([](AppState& state) {
    state.session_history = {SessionRecord{"b", 200, 260, 1, 2, "Oslo", "NO", "openvpn"},
                             SessionRecord{"a", 100, 100, 3, 4, "VPN", "", "openvpn"}};
    state.recent_connections = {RecentConnection{"nl-ams", "Amsterdam", "NL", 300},
                                RecentConnection{"de-fra", "Frankfurt", "DE", 200}};
  });
  // seconds is ended_at minus started_at: 260 - 200 = 60 and 100 - 100 = 0.
  EXPECT_EQ(call("session_history").json,
            R"([{"id":"b","started_at":200,"ended_at":260,"seconds":60,"rx_bytes":1,"tx_bytes":2,)"
            R"("server":"Oslo","country_code":"NO","protocol":"openvpn"},)"
            R"({"id":"a","started_at":100,"ended_at":100,"seconds":0,"rx_bytes":3,"tx_bytes":4,)"
            R"("server":"VPN","country_code":"","protocol":"openvpn"}])");
  EXPECT_EQ(call("recent_connections").json,
            R"([{"profile_id":"nl-ams","server":"Amsterdam","country_code":"NL","at":300},)"
            R"({"profile_id":"de-fra","server":"Frankfurt","country_code":"DE","at":200}])");
  // With these records stored, every figure of the summary is still zero.
  EXPECT_EQ(
      ok("usage_summary"),
      (json{{"today_bytes", 0}, {"week_bytes", 0}, {"month_bytes", 0}, {"connection_count", 0}}));
}

}  // namespace
}  // namespace hl
