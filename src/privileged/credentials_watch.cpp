#include "privileged/credentials_watch.h"

#include <array>

namespace hl {
namespace {

constexpr std::array<std::string_view, 3> kSettledMarkers = {
    "Initialization Sequence Completed", "AUTH_FAILED", "Exiting due to fatal error"};

// Enough of the log kept between reads that a marker split across two reads is still found.
constexpr std::size_t kKeep = 64;

}  // namespace

bool engine_log_settled(std::string& tail, std::string_view chunk) {
  tail.append(chunk);
  for (std::string_view marker : kSettledMarkers) {
    if (tail.find(marker) != std::string::npos) return true;
  }
  if (tail.size() > kKeep) tail.erase(0, tail.size() - kKeep);
  return false;
}

}  // namespace hl
