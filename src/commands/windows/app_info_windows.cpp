/*
 * Supplies the Windows platform name, label and elevation prompt wording.
 */
#include "commands/app_info.h"

namespace hl::commands {

const PlatformAppTexts& platform_app_texts() {
  static constexpr PlatformAppTexts texts{"windows", "Windows", "User Account Control prompt"};
  return texts;
}

}  // namespace hl::commands
