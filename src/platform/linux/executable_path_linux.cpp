#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/executable_path.h"

namespace hl {

Result<std::filesystem::path> current_executable_path() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return app_error_from_io_error(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace hl
