// Commands on a bad day: the fake service takes requests and never answers. The commands that
// need no answer from it (the status poll, the settings, the notifications, cancel) still answer,
// and one request stuck on the service holds up no other. A call that has not answered after a
// generous guard counts as stuck; the stall is lifted before the world is taken down.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "services/connection/live_status.h"

namespace hl {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Far beyond any answer from memory, far below a request's own time-out.
constexpr auto kHangGuard = 10s;

class BadService : public test::CommandFixture {
 protected:
  void TearDown() override {
    service_.clear_faults();
    clear_connect_cancel();  // process-wide: leave it as the next test expects it
  }

  // Dispatches the command now; its reply comes later, through get().
  std::shared_future<CommandReply> start(std::string_view name, json args = json::object()) {
    auto replied = std::make_shared<std::promise<CommandReply>>();
    std::shared_future<CommandReply> reply = replied->get_future().share();
    EXPECT_TRUE(dispatch_command(ctx_, *runtime_, name, std::move(args),
                                 [replied](CommandReply r) { replied->set_value(std::move(r)); }));
    return reply;
  }

  // The reply when it came within the guard.
  std::optional<CommandReply> answered(std::string_view name, json args = json::object()) {
    std::shared_future<CommandReply> reply = start(name, std::move(args));
    if (reply.wait_for(kHangGuard) != std::future_status::ready) return std::nullopt;
    return reply.get();
  }

  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& request : service_.requests())
      n += request.path == path;
    return n;
  }
};

TEST_F(BadService, TheStatusPollAndOtherRequestsNeverWaitForTheAddressLookup) {
  sign_in();
  service_.set_fault("GET", "/ip", test::Fault::Stall);

  // The first poll starts the lookup and answers without it.
  std::optional<CommandReply> poll = answered("get_connection_status");
  ASSERT_TRUE(poll) << "the status poll waited for the address lookup";
  EXPECT_EQ(json::parse(poll->json)["public_ip"], nullptr);
  ASSERT_TRUE(service_.wait_for_stalled(1));

  // While it hangs: more polls (no second lookup), and requests that need the service client.
  for (const char* name :
       {"get_connection_status", "list_invoices", "list_tickets", "get_connection_status"}) {
    SCOPED_TRACE(name);
    std::optional<CommandReply> reply = answered(name);
    ASSERT_TRUE(reply) << name << " waited for the address lookup";
    EXPECT_EQ(reply->kind, CommandReply::Kind::Resolved) << reply->json;
  }
  EXPECT_EQ(requests_to("/ip"), 1u);

  // Once the lookup has its answer, a later poll shows it.
  service_.set_fault("GET", "/ip", test::Fault::None);
  for (int i = 0; i < 10'000 && !*ctx_->public_ip_cache.lock(); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ok("get_connection_status")["public_ip"], "127.0.0.1");
  EXPECT_EQ(requests_to("/ip"), 1u);
}

TEST_F(BadService, CommandsThatNeedNoServiceAnswerWhileManyRequestsHang) {
  sign_in();
  service_.set_fault("", "*", test::Fault::Stall);
  constexpr std::size_t kStuck = 20;
  std::vector<std::shared_future<CommandReply>> stuck;
  for (std::size_t i = 0; i < kStuck; ++i)
    stuck.push_back(start(i % 2 ? "list_invoices" : "list_tickets"));
  EXPECT_TRUE(service_.wait_for_stalled(kStuck)) << "only " << service_.stalled() << " reached it";

  for (const char* name : {"app_info", "get_settings", "notifications", "cancel_connect",
                           "get_connection_status", "session_history"}) {
    SCOPED_TRACE(name);
    std::optional<CommandReply> reply = answered(name);
    ASSERT_TRUE(reply) << name << " waited behind the stuck requests";
    EXPECT_EQ(reply->kind, CommandReply::Kind::Resolved) << reply->json;
  }

  // Released, every stuck request gets its answer.
  service_.clear_faults();
  for (auto& reply : stuck) {
    ASSERT_EQ(reply.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(reply.get().kind, CommandReply::Kind::Resolved) << reply.get().json;
  }
}

}  // namespace
}  // namespace hl
