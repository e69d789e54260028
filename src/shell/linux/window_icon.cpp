/*
 * Decodes the PNG embedded in the executable with GdkPixbuf into a tightly packed RGBA buffer,
 * returning an io error when no PNG loader exists or the bytes do not decode.
 */
#include "shell/linux/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string_view>

namespace hl {

// The 128-pixel PNG of icons/, compiled in by CMake.
std::string_view window_icon_png();

Result<RgbaImage> load_window_icon() {
  const std::string_view png = window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return AppError::io("no PNG loader for the window icon");
  GError* error = nullptr;
  // Write and close must both succeed; close is skipped when write fails, and either one may set
  // the error whose message is returned.
  const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                              png.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
  if (!loaded) {
    std::string text = error ? error->message : "the window icon does not load";
    g_clear_error(&error);
    g_object_unref(loader);
    return AppError::io(std::move(text));
  }
  // Adding alpha yields four bytes per pixel whether or not the PNG carries an alpha channel; the
  // new pixbuf is released once its rows are copied.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(gdk_pixbuf_loader_get_pixbuf(loader), FALSE, 0, 0, 0);
  g_object_unref(loader);

  RgbaImage image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  // Rows are copied one at a time because the pixbuf's row stride may exceed width times four; a
  // 128-pixel-wide icon copies 512 bytes per row.
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row)
    std::memcpy(image.rgba.data() + std::size_t{row} * image.width * 4,
                pixels + std::size_t(row) * stride, std::size_t{image.width} * 4);
  g_object_unref(rgba);
  return image;
}

}  // namespace hl
