// The committed application icons that scripts/render-icons packs: the Windows icon file's
// directory and images, the PNG sizes the desktop entry installs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace hl {
namespace {

// HARROWLYNE_SOURCE_DIR must be set when the tests run, because the icons are read from the source
// tree.
std::filesystem::path icons() {
  return std::filesystem::path(std::getenv("HARROWLYNE_SOURCE_DIR")) / "icons";
}

// Reads n bytes little-endian, shifting in the highest byte first. For example, the bytes 07 00
// give 7.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Reads four bytes big-endian, the byte order that PNG and icns length fields use.
std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Width of a PNG image at `at`, or 0 when it is no PNG.
std::uint32_t png_width(const std::string& b, std::size_t at) {
  // The width is at byte 16 and the height at byte 20, after the 8-byte signature, the 4-byte
  // chunk length and the "IHDR" tag.
  if (b.compare(at, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(at + 12, 4, "IHDR") != 0) return 0;
  EXPECT_EQ(be32(b, at + 16), be32(b, at + 20));  // square
  return be32(b, at + 16);
}

// The header is a reserved 0, type 1 and an image count of 7. Each directory entry is 16 bytes
// starting after the 6-byte header. The 256 image stores 0 in its width and height bytes.
TEST(Icons, WindowsIconHoldsSevenPngImagesFrom16To256) {
  const std::string ico = test::read_file(icons() / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 7u);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t side = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(le(ico, entry, 1), side) << sizes[i];
    EXPECT_EQ(le(ico, entry + 1, 1), side) << sizes[i];
    EXPECT_EQ(le(ico, entry + 4, 2), 1u) << "planes";
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "bits per pixel";
    const std::uint32_t length = le(ico, entry + 8, 4);
    const std::uint32_t offset = le(ico, entry + 12, 4);
    // The image's range is checked against the file size before its PNG header is read.
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    EXPECT_EQ(png_width(ico, offset), sizes[i]);
  }
}

TEST(Icons, ThemeSizesAndPackagingNamesExist) {
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string png =
        test::read_file(icons() / (std::to_string(size) + "x" + std::to_string(size) + ".png"));
    EXPECT_EQ(png_width(png, 0), static_cast<std::uint32_t>(size));
  }
  // The @2x name holds the 256-pixel image.
  EXPECT_EQ(png_width(test::read_file(icons() / "128x128@2x.png"), 0), 256u);
  const std::string icns = test::read_file(icons() / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The icns length field must equal the whole file's size.
  EXPECT_EQ(be32(icns, 4), icns.size());
}

}  // namespace
}  // namespace hl
