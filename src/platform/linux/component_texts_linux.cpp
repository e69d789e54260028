/*
 * Supplies the Linux wording for the component checks and the platform's names. Each is a static
 * table built on first use and returned by reference for the rest of the program's run.
 */
#include "platform/platform_texts.h"
#include "platform/vpn_components.h"

namespace hl {

const ComponentTexts& platform_component_texts() {
  // The labels name the Linux pieces behind each check: pkexec and polkit for approval,
  // /dev/net/tun for the driver, nftables for the DNS filter, and systemd-resolved or resolvconf
  // for DNS. The guard labels cover a guard process that is gone, stopped or hidden, and a DNS
  // state that is waiting, has no servers or was refused. The '{}' in the filter-refused and
  // resolver-refused labels marks where a failure's text goes.
  static const ComponentTexts texts{
      .engine_label = "OpenVPN engine",
      .elevation_label = "Administrator approval (polkit)",
      .driver_label = "TUN device (/dev/net/tun)",
      .dns_label = "DNS through the tunnel",
      .dns_missing_label = "Install systemd-resolved or resolvconf to send DNS through the tunnel.",
      .dns_filter_missing_label =
          "Install nftables so that no DNS query leaves outside the tunnel while it reconnects.",
      .dns_guard_gone_label =
          "The process that holds DNS to the tunnel has ended. Disconnect and "
          "connect again.",
      .dns_guard_stopped_label =
          "The process that holds DNS to the tunnel is stopped. Disconnect "
          "and connect again.",
      .dns_guard_unknown_label =
          "Whether DNS is held to the tunnel cannot be told: the system hides the process that "
          "holds it (/proc is mounted with hidepid).",
      .dns_filter_refused_label =
          "The filter that keeps DNS queries in the tunnel could not be "
          "set ({}): they can leave outside it while it reconnects.",
      .dns_waiting_label = "The tunnel's DNS is not applied yet.",
      .dns_no_servers_label =
          "The VPN server named no DNS servers: queries go to the system's own.",
      .dns_refused_label =
          "The system's resolver manager did not take the tunnel's DNS servers ({}).",
      .elevation_missing_label =
          "Install polkit (pkexec and polkitd) so the tunnel can be approved as administrator.",
      .install_unavailable =
          "Automatic installation is not available on Linux. Install the openvpn package and try "
          "again.",
      .engine_missing = "The OpenVPN engine is missing. Install the openvpn package and try again.",
      .driver_missing =
          "The TUN device (/dev/net/tun) is missing. Load the tun kernel module and try again.",
  };
  // A function-local static is initialised once, even when several threads call at the same time,
  // so every caller gets the same object.
  return texts;
}

const PlatformTexts& platform_texts() {
  static const PlatformTexts texts{
      .platform = "linux",
      .platform_label = "Linux",
      .elevation_prompt = "administrator authentication prompt",
  };
  // The lowercase 'linux' and the capitalised 'Linux' are kept as two separate fields.
  return texts;
}

}  // namespace hl
