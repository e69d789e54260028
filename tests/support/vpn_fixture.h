#pragma once
// The private OpenVPN server a test binary runs beside when registered with VPN_FIXTURE: the binary
// runs inside the client namespace (with its own /sys), the server answers at 10.99.0.2.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hl::test {

struct VpnFixture {
  std::filesystem::path dir;      // the fixture's folder (keys, server log)
  std::filesystem::path profile;  // a service-style client profile with inline <ca> and <tls-crypt>
  std::string user;
  std::string password;
  std::string server_address;    // 10.99.0.2
  std::string client_address;    // 10.99.0.1, outside the tunnel
  std::string service_address;   // 10.77.0.1: reached outside the tunnel, then through it
  std::string server_namespace;  // the network namespace the server runs in
  std::filesystem::path ca_file;
  // Two more servers at server_address for profiles in other styles: TCP with tls-auth (the
  // client's key direction 1), and UDP with no control-channel key and a "comp-lzo no" stub.
  std::filesystem::path tls_crypt_file;
  std::filesystem::path tls_auth_file;
  int tcp_port = 0;
  int plain_port = 0;

  // The fixture of this run, or nothing with the reason it is missing.
  static std::optional<VpnFixture> from_environment(std::string* skip_reason);

  // Options the main server pushes to `user` at its next connects, beside its own (each as a
  // "push" directive's text, such as "dhcp-option DNS 10.8.0.1"); none clears them.
  void push_to_user(const std::vector<std::string>& options) const;
};

// A few connection attempts to the server's end of the tunnel (10.8.0.1; refused there, but
// answered): traffic both ways through a tunnel that is up.
void send_tunnel_traffic();

// What the resolver manager `manager` of a run with DNS (scripts/netns-vpn --dns) holds: the
// resolver file, or systemd-resolved's servers and domains of every link that has some.
std::string resolver_configuration(const std::string& manager);

}  // namespace hl::test

// Skips the current test unless the fixture is present; binds `name` to it.
#define HL_REQUIRE_VPN_FIXTURE(name)                                               \
  std::string name##_skip_reason;                                                  \
  auto name##_opt = ::hl::test::VpnFixture::from_environment(&name##_skip_reason); \
  if (!name##_opt) GTEST_SKIP() << name##_skip_reason;                             \
  const ::hl::test::VpnFixture& name = *name##_opt
