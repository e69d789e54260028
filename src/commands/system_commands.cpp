// The commands that need no context: the components report, the application's description, the
// autostart entry and the privileged helper.

#include <string>

#include "api/client/endpoints.h"
#include "commands/app_info.h"
#include "commands/commands.h"
#include "generated/deployment.h"
#include "platform/autostart.h"
#include "platform/elevation.h"
#include "privileged/privileged_requests.h"
#include "services/openvpn/engine_control.h"

namespace hl::commands {

AppInfo application_info() {
  const PlatformAppTexts& texts = platform_app_texts();
  AppInfo info;
  info.name = "Harrowlyne";
  info.version = "2.1.0";
  info.author = "Harrowlyne";
  info.website = std::string(kWebsite);  // shared with the interface (ui/src/config.js)
  info.platform = std::string(texts.platform);
  info.platform_label = std::string(texts.platform_label);
  info.device_name = std::string(api::kDeviceName);  // what the sign-in sends
  info.elevation_prompt = std::string(texts.elevation_prompt);
  return info;
}

Result<DependencyReport> ensure_dependencies(const CommandEnv& env) {
  // The check looks at files and interfaces and may wait: never on a command thread.
  return env.runtime.run_blocking([] {
    DependencyReport report = check_dependencies_task();
    if (std::string log = openvpn_last_failure_log(); !log.empty()) {
      report.engine_log = std::move(log);
    }
    return report;
  });
}

Result<AppInfo> app_info(const CommandEnv& /*env*/) {
  return application_info();
}

Result<bool> autostart_status(const CommandEnv& /*env*/) {
  return launch_at_login_enabled();
}

Result<bool> elevation_status(const CommandEnv& /*env*/) {
  return helper_running();
}

Result<bool> request_elevation(const CommandEnv& env) {
  if (is_elevated()) return true;
  // The elevation prompt and the helper's start block their thread.
  HL_TRY_VOID(env.runtime.run_blocking([] { return ensure_helper_ready(); }));
  return true;
}

}  // namespace hl::commands
