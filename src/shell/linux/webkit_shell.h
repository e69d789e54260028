#pragma once
// The desktop window: GTK 3 and WebKitGTK 4.1. One window shows the embedded interface served
// through the application's own scheme under its security policy; the page reaches the commands
// through a script message handler, and the window's permissions guard the opener.

#include <memory>

#include "shell/shell.h"

namespace hl {

struct WebKitShellOptions {
  // Lets WebKitWebDriver drive the window (test builds only; see main.cpp).
  bool automation = false;
};

std::unique_ptr<Shell> make_webkit_shell(WebKitShellOptions options);

}  // namespace hl
