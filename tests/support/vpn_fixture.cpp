/*
 * Reads the VPN fixture's settings from HL_VPN_* environment variables, rewrites the per-user
 * client-config file the server reads to push options, makes a few TCP attempts through the
 * tunnel, and reports the resolver configuration for the run's DNS manager. The other members hold
 * meaningful values only after from_environment has returned a fixture.
 */
#include "support/vpn_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/environment.h"
#include "support/forked.h"
#include "support/temp_dir.h"

namespace hl::test {

std::optional<VpnFixture> VpnFixture::from_environment(std::string* skip_reason) {
  // Only the exact value "1" enables the fixture. Otherwise the skip reason comes from
  // HL_VPN_SKIP_REASON when it is set, or is a generic hint.
  if (env("HL_VPN_FIXTURE") != "1") {
    std::string reason = env("HL_VPN_SKIP_REASON");
    if (skip_reason) {
      *skip_reason = reason.empty()
                         ? "the VPN fixture is not set up (run through scripts/netns-vpn)"
                         : "the VPN fixture cannot run here: " + reason;
    }
    return std::nullopt;
  }
  VpnFixture f;
  f.dir = env("HL_VPN_DIR");
  f.profile = env("HL_VPN_PROFILE");
  f.user = env("HL_VPN_USER");
  f.password = env("HL_VPN_PASSWORD");
  f.server_address = env("HL_VPN_SERVER_ADDR");
  f.client_address = env("HL_VPN_CLIENT_ADDR");
  f.service_address = env("HL_VPN_SERVICE_ADDR");
  f.server_namespace = env("HL_VPN_SERVER_NS");
  f.ca_file = env("HL_VPN_CA_FILE");
  f.tls_crypt_file = env("HL_VPN_TLS_CRYPT_FILE");
  f.tls_auth_file = env("HL_VPN_TLS_AUTH_FILE");
  // atoi gives 0 for a port that is missing or not numeric, which matches the field defaults.
  f.tcp_port = std::atoi(env("HL_VPN_TCP_PORT").c_str());
  f.plain_port = std::atoi(env("HL_VPN_PLAIN_PORT").c_str());
  return f;
}

void VpnFixture::push_to_user(const std::vector<std::string>& options) const {
  // The server reads its client-config-dir file of the user at each connect.
  std::ofstream out(dir / "ccd" / user, std::ios::trunc);
  for (const std::string& option : options)
    out << "push \"" << option << "\"\n";
}

void send_tunnel_traffic() {
  for (int i = 0; i < 5; ++i) {
    // Each attempt opens a fresh socket. The result of connect is ignored, because the refusal
    // that comes back is itself the answering traffic.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "10.8.0.1", &to.sin_addr);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
  }
}

std::string resolver_configuration(const std::string& manager) {
  // For any manager other than "resolved", the resolver file is read directly.
  if (manager != "resolved") return read_file("/etc/resolv.conf");
  const std::string tool = env("HL_DNS_RESOLVECTL");
  // Output and errors of both commands go into one stream. Lines ending in a colon (a link listed
  // with no servers or domains) are dropped, which keeps only the links that have some.
  std::istringstream lines(command_output(tool + " dns 2>&1; " + tool + " domain 2>&1"));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(":")) kept += line + "\n";
  }
  return kept;
}

}  // namespace hl::test
