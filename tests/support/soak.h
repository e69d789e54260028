#pragma once
// How many times a soak test repeats its cycle: a count that fits a CI run, or the full count when
// HARROWLYNE_SOAK_FULL is set (a run by hand).

#include <cstdlib>

namespace hl::test {

inline int soak_count(int full, int ci) {
  const char* value = std::getenv("HARROWLYNE_SOAK_FULL");
  return value != nullptr && *value != '\0' && *value != '0' ? full : ci;
}

}  // namespace hl::test
