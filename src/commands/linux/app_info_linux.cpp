/*
 * Returns Linux's fixed texts, held in a function-local constant.
 */
#include "commands/app_info.h"

namespace hl::commands {

const PlatformAppTexts& platform_app_texts() {
  static constexpr PlatformAppTexts texts{"linux", "Linux", "administrator authentication prompt"};
  return texts;
}

}  // namespace hl::commands
