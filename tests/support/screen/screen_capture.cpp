/*
 * Opens its own connection to the named X display, grabs a rectangle of the root window as a
 * pixbuf, saves it as a PNG and unpacks it into packed 0xRRGGBB words. The connection is closed on
 * every path once it has opened. If the display cannot be opened or the grab fails, width, height
 * and rgb stay zero and empty.
 */
#include "support/screen/screen_capture.h"

#include <gdk/gdk.h>

namespace hl::test {

ScreenPixels capture_screen(const VirtualDisplay& display, const std::filesystem::path& path,
                            std::optional<ScreenRect> area) {
  ScreenPixels out;
  GdkDisplay* x = gdk_display_open(display.name().c_str());
  if (!x) return out;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(x));
  const ScreenRect rect =
      area.value_or(ScreenRect{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)});
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, rect.x, rect.y, rect.width, rect.height);
  if (pixbuf) {
    out.width = rect.width;
    out.height = rect.height;
    std::filesystem::create_directories(path.parent_path());
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    // Rows are rowstride bytes apart, which can be more than width times channels because of
    // padding, and a pixel spans 3 or 4 channels (alpha is ignored), so each offset uses both
    // values.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
      for (int px = 0; px < out.width; ++px) {
        const guchar* p = pixels + y * stride + px * channels;
        // For example, the bytes 0x12, 0x34 and 0x56 become 0x123456.
        out.rgb.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
      }
    }
    g_object_unref(pixbuf);
  }
  gdk_display_close(x);
  return out;
}

}  // namespace hl::test
