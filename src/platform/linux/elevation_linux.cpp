#include <unistd.h>

#include "platform/elevation.h"

namespace hl {

bool is_elevated() {
  return ::geteuid() == 0;
}

}  // namespace hl
