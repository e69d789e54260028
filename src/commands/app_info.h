#pragma once
// The fixed description of the application for the interface's about section.

#include <string_view>

#include "commands/results.h"

namespace hl::commands {

// The platform's own texts of it (one table per platform).
struct PlatformAppTexts {
  std::string_view platform;
  std::string_view platform_label;
  std::string_view elevation_prompt;
};
const PlatformAppTexts& platform_app_texts();

AppInfo application_info();

}  // namespace hl::commands
