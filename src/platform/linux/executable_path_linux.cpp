#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/executable_path.h"

namespace hl {
namespace {

// What the system appends to the path of a running program whose file was replaced or removed.
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return app_error_from_io_error(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (!buffer.ends_with(kDeletedSuffix)) return std::filesystem::path(buffer);
  // A file may really be named so: then it is the running program itself.
  struct stat running {};
  struct stat named {};
  if (::stat("/proc/self/exe", &running) == 0 && ::stat(buffer.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
    return std::filesystem::path(buffer);
  }
  // The program was replaced on disk (an upgrade) or removed while it ran: the place it was
  // started from names the program to start from now on, if a program is still there.
  buffer.resize(buffer.size() - kDeletedSuffix.size());
  struct stat installed {};
  if (::stat(buffer.c_str(), &installed) == 0 && S_ISREG(installed.st_mode) &&
      ::access(buffer.c_str(), X_OK) == 0) {
    return std::filesystem::path(buffer);
  }
  return AppError::io("the program was removed from " + buffer + " while it ran");
}

}  // namespace hl
