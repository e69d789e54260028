/*
 * Turns owned argument and environment strings into the null-terminated pointer arrays that exec
 * calls take, and edits "NAME=value" lists. ExecImage moves its strings in before deriving the
 * pointer arrays, so each pointer aims into a buffer the object itself owns.
 */
#include "support/exec_image.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace hl::test {
namespace {

// Each pointer is s.data() of a string in the caller's vector, so that vector must not grow or be
// destroyed while the array is used; the final nullptr ends the array.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ExecImage::ExecImage(std::vector<std::string> argv, std::vector<std::string> environment)
    : args_(std::move(argv)),
      environment_(std::move(environment)),
      argv_(pointers_to(args_)),
      envp_(pointers_to(environment_)) {}

std::vector<std::string> own_environment() {
  std::vector<std::string> settings;
  for (char** setting = environ; *setting != nullptr; ++setting)
    settings.emplace_back(*setting);
  return settings;
}

std::vector<std::string> with_settings(std::vector<std::string> environment,
                                       const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    // The name keeps its '=', so "PATH=/x" replaces "PATH=..." but not "PATHS=..."; a change with
    // no '=' gives npos + 1 == 0, an empty prefix that matches every setting.
    const std::string name = change.substr(0, change.find('=') + 1);
    std::erase_if(environment,
                  [&](const std::string& setting) { return setting.starts_with(name); });
    environment.push_back(change);
  }
  return environment;
}

}  // namespace hl::test
