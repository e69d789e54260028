/*
 * TempDir makes a uniquely named folder under the system temporary directory, open to its owner
 * only, and removes it with all its contents on destruction. read_file and write_file move whole
 * files in binary mode, so bytes round-trip unchanged.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace hl::test {

// A new folder with a random name, private to the user (what mkdtemp makes, on every platform).
TempDir::TempDir() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // There are up to 100 tries. A name clash (file_exists) draws a new name; any other error stops
  // the loop and throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "harrowlyne-test-";
    for (int i = 0; i < 12; ++i)
      name += kDigits[random() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      // Sets exactly the owner's read, write and execute bits, dropping any group or other bits
      // the default mask left.
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
      if (ec) throw std::runtime_error("could not make the temporary folder private");
      return;
    }
    if (ec && ec != std::errc::file_exists) break;
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload so the destructor never throws; a folder that is already gone is
  // ignored.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Streams the whole buffer; a file that cannot be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace hl::test
