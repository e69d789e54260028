/*
 * Finds the per-user data folder in two steps. current_data_folder_inputs reads the environment
 * variables, the password-database home and the working folder; data_folder_from then applies the
 * order of preference to those inputs without touching the environment again.
 */
#include "main/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace hl {
namespace {

std::optional<std::filesystem::path> usable(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::filesystem::path data_folder_from(const DataFolderInputs& inputs) {
  if (auto base = usable(inputs.xdg_data_home)) return *base / kDataFolderName;
  auto home = usable(inputs.home);
  if (!home) home = usable(inputs.passwd_home);
  if (home) return *home / ".local" / "share" / kDataFolderName;
  std::filesystem::path work = inputs.working_folder.value_or("/");
  // A working folder that is missing or relative falls back to the root, so the result stays
  // absolute; with no inputs at all it is "/.harrowlyne".
  if (!work.is_absolute()) work = "/";
  return work / kFallbackDataFolderName;
}

DataFolderInputs current_data_folder_inputs() {
  DataFolderInputs in;
  in.xdg_data_home = env("XDG_DATA_HOME");
  in.home = env("HOME");
  // The password database is read only when $HOME is unusable, since data_folder_from tries $HOME
  // first.
  if (!usable(in.home)) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit; a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      in.passwd_home = std::string(found->pw_dir);
    }
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) in.working_folder = cwd;
  return in;
}

std::filesystem::path data_folder() {
  return data_folder_from(current_data_folder_inputs());
}

}  // namespace hl
