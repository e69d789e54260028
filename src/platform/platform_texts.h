#pragma once
// How the application names its platform to the user (the about section's record).

#include <string>

namespace hl {

struct PlatformTexts {
  std::string platform;          // "linux", "windows"
  std::string platform_label;    // "Linux", "Windows"
  std::string elevation_prompt;  // the name of the system's elevation prompt
};
const PlatformTexts& platform_texts();

}  // namespace hl
