#include "platform/platform_texts.h"
#include "platform/vpn_components.h"

namespace hl {

const ComponentTexts& platform_component_texts() {
  static const ComponentTexts texts{
      .engine_label = "OpenVPN engine",
      .elevation_label = "Administrator approval (UAC)",
      .driver_label = "Wintun tunnel driver",
      .dns_label = "DNS through the tunnel",
      .install_unavailable =
          "Automatic installation is not available on Windows. Reinstall Harrowlyne so its "
          "bundled OpenVPN engine is present.",
      .engine_missing =
          "The OpenVPN engine is missing. Reinstall Harrowlyne so its bundled engine is included, "
          "or install OpenVPN.",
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
