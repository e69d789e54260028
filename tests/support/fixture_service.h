#pragma once
// The fake service beside the namespace VPN fixture, as the demo runs it: over HTTPS with a test
// CA at the fixture's service address in the server's namespace, reached over the namespaces' link
// before the tunnel and through the tunnel afterwards, so "/ip" answers the client's link address
// first and its tunnel address then. The demo account's VPN credentials and every location's
// configuration lead to the fixture's server.

#include <functional>
#include <memory>
#include <string>

#include "support/fake_service.h"
#include "support/vpn_fixture.h"

namespace hl::test {

class FixtureService {
 public:
  // Starts it and points the client's trust (HARROWLYNE_TEST_CA_FILE) at its CA; none with the
  // reason when something failed. `adjust` changes the seed before it serves.
  static std::unique_ptr<FixtureService> start(const VpnFixture& fixture, std::string* error,
                                               const std::function<void(FakeSeed&)>& adjust = {});

  FakeService& service() { return *service_; }
  std::string base_url() const { return service_->base_url(); }

 private:
  FixtureService() = default;
  std::unique_ptr<FakeTls> tls_;
  std::unique_ptr<FakeService> service_;
};

}  // namespace hl::test
