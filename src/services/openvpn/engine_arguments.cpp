/*
 * Builds the engine's argument vector. Fixed options naming the working files come first, then the
 * platform's device arguments and the block-outside-DNS arguments. Last come the optional groups,
 * each added only when the probe reports that the engine knows that option.
 */
#include "services/openvpn/engine_arguments.h"

#include "core/fs.h"
#include "platform/engine_device_args.h"
#include "services/openvpn/config_filter.h"
#include "services/openvpn/engine_log.h"

namespace hl {

std::vector<std::string> build_openvpn_arguments(const std::filesystem::path& working_folder,
                                                 bool block_outside_dns,
                                                 const OptionProbe& supports) {
  // Each working file is its name joined onto the working folder and converted to UTF-8, so every
  // path lands inside that folder.
  const auto file = [&](std::string_view name) {
    return path_to_utf8(working_folder / std::string(name));
  };
  // The "1" after the status file is that option's interval argument, not an option of its own:
  // every element here is exactly one argv entry.
  std::vector<std::string> args{
      "--log",
      file(kOpenVpnLogFile),
      "--config",
      file(kOpenVpnConfigFile),
      "--auth-user-pass",
      file(kOpenVpnAuthFile),
      "--writepid",
      file(kOpenVpnPidFile),
      "--status",
      file(kOpenVpnStatusFile),
      "1",
      "--connect-retry-max",
      "1",
      "--connect-timeout",
      "15",
      "--verb",
      "3",
  };
  const auto append = [&](const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
  };
  append(tunnel_device_args());
  append(block_outside_dns_args(block_outside_dns));
  if (supports("data-ciphers")) {
    append({"--data-ciphers", "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305",
            "--data-ciphers-fallback", "AES-256-CBC"});
  }
  if (supports("disable-dco")) append({"--disable-dco"});
  if (supports("pull-filter")) {
    // The probe is asked once for "pull-filter" and both loops share that answer. Each name adds
    // its own "--pull-filter ignore <name>" triple.
    for (const std::string_view pushed : {"reneg-sec", "reneg-bytes", "reneg-pkts"}) {
      append({"--pull-filter", "ignore", std::string(pushed)});
    }
    for (const std::string_view pushed : platform_dropped_directives()) {
      append({"--pull-filter", "ignore", std::string(pushed)});
    }
  }
  return args;
}

}  // namespace hl
