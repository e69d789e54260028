#pragma once
// What a private X server (VirtualDisplay) shows, read from the server itself: the web driver's own
// screenshot waits for the page's next paint, which an idle web view without compositing never
// makes. Linked only by the window tests (it needs GDK).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/window_driver.h"

namespace hl::test {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ScreenPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// The pixels of `area` (the whole screen when none), also saved as a PNG at `path`; empty when the
// display cannot be read.
ScreenPixels capture_screen(const VirtualDisplay& display, const std::filesystem::path& path,
                            std::optional<ScreenRect> area = std::nullopt);

}  // namespace hl::test
