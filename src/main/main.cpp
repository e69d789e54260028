// The harrowlyne executable: wires the real services into the process entry.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/engine_probes.h"
#include "core/state/app_settings.h"
#include "main/app_main.h"
#include "main/connection_tasks.h"
#include "main/data_folder.h"
#include "main/system_probes.h"
#include "privileged/engine_checks.h"
#include "privileged/helper_process.h"
#include "shell/linux/webkit_shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);

  hl::EntryServices services;
  services.run_privileged_helper = [](const hl::HelperArguments& helper) {
    // The helper reads "-" itself as "no working folder".
    return hl::run_privileged_helper(helper.config_dir.value_or("-"), helper.spare_arg,
                                     helper.pipe_name);
  };
  services.set_config_directory = hl::set_config_directory;
  services.data_folder = hl::data_folder;
  services.default_base_url = std::string(hl::kDefaultBaseUrl);
  services.probes = std::make_shared<hl::SystemProbes>();
  services.tasks = hl::system_connection_tasks();
  hl::WebKitShellOptions window;
#if HARROWLYNE_TEST_BUILD
  // WebKitWebDriver starts the program with this switch to drive its window.
  window.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
#endif
  services.make_shell = [window] { return hl::make_webkit_shell(window); };
  services.finish = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };

  int code = hl::app_main(args, services);
  // Detached tasks may still run: end without static destructors pulling state from under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
