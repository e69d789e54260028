/*
 * Runs the fake service next to the namespace VPN fixture. start first makes a TLS CA for the
 * fixture's service address, then starts the service on a short-lived thread that has joined the
 * server's network namespace, routes the service address through the server, and finally exports
 * the CA path for the client. That order matters: the service needs the certificate files, and the
 * route and CA variable are only worth setting once the service runs. The seed is the demo seed
 * with subscriptions that have VPN passwords pointed at the fixture's user and every node's
 * OpenVPN configuration set to the fixture's profile.
 */
#include "support/fixture_service.h"

#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/unique_fd.h"

namespace hl::test {
namespace {

// Reads in binary mode so the profile's bytes reach the seed unchanged.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

FakeSeed fixture_seed(const VpnFixture& fixture) {
  FakeSeed seed = demo_seed();
  const std::string profile = slurp(fixture.profile);
  for (FakeAccount& account : seed.accounts) {
    for (FakeSubscription& subscription : account.subscriptions) {
      // Subscriptions without a VPN password keep their seeded credentials.
      if (!subscription.vpn.password) continue;
      subscription.vpn.username = fixture.user;
      subscription.vpn.password = fixture.password;
    }
  }
  for (const FakeLocation& location : seed.locations) {
    // Every node of every location gets the same profile, keyed by node id. In the demo seed that
    // is ids 10, 11, 21, 31, 32 and 41.
    for (const FakeNode& node : location.nodes)
      seed.openvpn_configs[node.id] = profile;
  }
  return seed;
}

}  // namespace

std::unique_ptr<FixtureService> FixtureService::start(
    const VpnFixture& fixture, std::string* error, const std::function<void(FakeSeed&)>& adjust) {
  // Plain `new` because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<FixtureService> started(new FixtureService());
  started->tls_ = std::make_unique<FakeTls>(std::vector<std::string>{fixture.service_address});
  if (!started->tls_->ok()) {
    *error = "the test CA could not be made";
    return nullptr;
  }
  // The service's socket belongs to the server's namespace: it is made on a thread that enters
  // it, and its accept loop runs there too.
  std::string failure;
  // setns changes only the calling thread's namespace, so the service's socket is made in the
  // server's namespace while this thread stays in its own. The lambda captures by reference, which
  // is only valid because join waits before `failure` and `started` are read.
  std::thread([&] {
    UniqueFd ns(::open(("/run/netns/" + fixture.server_namespace).c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns.valid() || ::setns(ns.get(), CLONE_NEWNET) != 0) {
      failure = "cannot enter the server's namespace: " + std::string(std::strerror(errno));
      return;
    }
    FakeServiceOptions options;
    options.host = fixture.service_address;
    options.cert_file = started->tls_->cert_file();
    options.key_file = started->tls_->key_file();
    options.seed = fixture_seed(fixture);
    // Runs after fixture_seed, so a test's changes override the fixture's credentials and
    // profiles.
    if (adjust) adjust(options.seed);
    options.keep_alive_timeout = std::chrono::seconds(1);
    started->service_ = std::make_unique<FakeService>(std::move(options));
  }).join();
  // Covers a namespace that could not be entered, a service that was never constructed, and one
  // constructed but not running.
  if (!failure.empty() || !started->service_ || !started->service_->running()) {
    *error = failure.empty() ? "the fake service did not start" : failure;
    return nullptr;
  }
  // Before the tunnel, the service is reached over the link to the server.
  const std::string route =
      "ip route replace " + fixture.service_address + "/32 via " + fixture.server_address + " 2>&1";
  // A nonzero status from system means the command failed or could not be run. The "2>&1" sends
  // ip's error text to standard output along with its other output.
  if (std::system(route.c_str()) != 0) {
    *error = "cannot route to the service: " + route;
    return nullptr;
  }
  ::setenv("HARROWLYNE_TEST_CA_FILE", started->tls_->ca_file().c_str(), 1);
  return started;
}

}  // namespace hl::test
