#include "services/openvpn/option_probe.h"

#include "platform/engine_lookup.h"

namespace hl {

bool help_mentions_option(std::string_view help_text, std::string_view option) {
  return !option.empty() && help_text.find(option) != std::string_view::npos;
}

bool openvpn_supports_option(std::string_view option) {
  const auto engine = locate_openvpn_engine();
  if (!engine) return false;
  const auto help = run_engine_help(*engine);
  return help && help_mentions_option(*help, option);
}

}  // namespace hl
