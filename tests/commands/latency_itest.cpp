// Latency probes through the command, against real sockets on loopback: a server that accepts, one
// that refuses, a name that does not resolve and an address that does not answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "core/unique_fd.h"

namespace hl {
namespace {

using nlohmann::json;

// A listening socket on a free loopback port; the kernel answers connection attempts for it
// until its queue of connections nobody accepted is full, and drops them silently from then on.
struct Listener {
  explicit Listener(int backlog = 64) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(fd.get(), backlog), 0);
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // Fills the queue, so further attempts get no answer at all.
  void fill_queue() {
    for (int i = 0; i < 3; ++i) {
      UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      (void)connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      queued.push_back(std::move(client));
    }
    usleep(100'000);  // the handshakes of the queued ones complete
  }
  UniqueFd fd;
  std::uint16_t port = 0;
  std::vector<UniqueFd> queued;
};

class Latency : public test::CommandFixture {};

TEST_F(Latency, AnAnswerAcceptedOrRefusedIsTimedAndNoAnswerIsNull) {
  Listener open;
  Listener silent(0);
  silent.fill_queue();
  std::uint16_t closed = 0;
  {
    Listener gone;
    closed = gone.port;
  }  // nothing listens there any more: connection attempts are refused
  auto at = [](std::string id, std::string host) {
    return test::FakeLocation{std::move(id), "TL", "Test", std::move(host), {}, std::nullopt};
  };
  service_.set_locations({at("open", "127.0.0.1:" + std::to_string(open.port)),
                          at("refusing", "127.0.0.1:" + std::to_string(closed)),
                          at("unresolvable", "no-such-host.invalid:443"),
                          at("silent", "127.0.0.1:" + std::to_string(silent.port))});
  sign_in();
  // Before any location list: nothing to probe.
  EXPECT_EQ(ok("measure_server_latencies", {{"serverIds", {"open"}}}), json::array());
  ASSERT_EQ(ok("list_servers").size(), 4u);

  json results =
      ok("measure_server_latencies",
         {{"serverIds", {"open", "nowhere", "refusing", "unresolvable", "silent", "open"}}});
  ASSERT_EQ(results.size(), 5u);
  const std::vector<std::string> order = {"open", "refusing", "unresolvable", "silent", "open"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(results[i]["server_id"], order[i]);
  }
  EXPECT_TRUE(results[0]["latency_ms"].is_number_unsigned()) << results.dump();
  EXPECT_LT(results[0]["latency_ms"].get<std::uint64_t>(), 2000u);
  EXPECT_TRUE(results[1]["latency_ms"].is_number_unsigned()) << results.dump();
  EXPECT_TRUE(results[2]["latency_ms"].is_null()) << results.dump();
  EXPECT_TRUE(results[3]["latency_ms"].is_null()) << results.dump();
  EXPECT_TRUE(results[4]["latency_ms"].is_number_unsigned()) << results.dump();
  EXPECT_EQ(call("measure_server_latencies", {{"serverIds", {"open"}}}).json.substr(0, 27),
            R"([{"server_id":"open","laten)");
  EXPECT_EQ(ok("measure_server_latencies", {{"serverIds", json::array()}}), json::array());
}

}  // namespace
}  // namespace hl
