#include "platform/file_contents.h"

#include "core/fs.h"

namespace hl {

// The file helpers' own read, so that names beyond ASCII open on Windows as well.
std::optional<std::string> read_file_contents(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content.ok()) return std::nullopt;
  return std::move(content).value();
}

}  // namespace hl
