#pragma once

#include <cstdlib>
#include <string>

namespace hl::test {

// A variable of the test's environment, or "" where it is not set.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace hl::test
