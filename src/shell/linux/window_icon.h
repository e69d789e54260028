#pragma once
// The application's own icon, carried in the executable, as the window's default icon.

#include "core/result.h"
#include "shell/shell_context.h"

namespace hl {

Result<RgbaImage> load_window_icon();

}  // namespace hl
