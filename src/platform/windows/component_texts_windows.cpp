#include "platform/platform_texts.h"
#include "platform/vpn_components.h"

namespace hl {

const ComponentTexts& platform_component_texts() {
  static const ComponentTexts texts{
      .engine_label = "OpenVPN engine",
      .elevation_label = "Administrator approval (UAC)",
      .driver_label = "Wintun tunnel driver",
      .dns_label = "DNS through the tunnel",
      // An engine runs with administrator rights, so only one in a folder only administrators
      // can change is ever run (engine_paths.h): the texts say so, since reinstalling into the
      // same per-user folder would not help.
      .install_unavailable =
          "Automatic installation is not available on Windows. Reinstall Harrowlyne for all users "
          "(in Program Files) so its bundled OpenVPN engine is present: an engine outside the "
          "Program Files or Windows folder is never run.",
      .engine_missing =
          "The OpenVPN engine is missing. Harrowlyne runs it with administrator rights, so it uses "
          "only an engine in the Program Files or Windows folder, which only administrators can "
          "change. Reinstall Harrowlyne for all users (in Program Files) so its bundled engine is "
          "included, or install OpenVPN.",
      .driver_missing =
          "The Wintun driver (wintun.dll) is missing. Reinstall Harrowlyne so its bundled engine "
          "ships it, or install OpenVPN with wintun.dll beside openvpn.exe.",
  };
  return texts;
}

const PlatformTexts& platform_texts() {
  static const PlatformTexts texts{
      .platform = "windows",
      .platform_label = "Windows",
      .elevation_prompt = "User Account Control prompt",
  };
  return texts;
}

}  // namespace hl
