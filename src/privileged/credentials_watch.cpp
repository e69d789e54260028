#include "privileged/credentials_watch.h"

#include <array>
#include <thread>

#include "privileged/engine_host.h"

namespace hl {
namespace {

constexpr std::array<std::string_view, 3> kSettledMarkers = {
    "Initialization Sequence Completed", "AUTH_FAILED", "Exiting due to fatal error"};

// Enough of the log kept between reads that a marker split across two reads is still found.
constexpr std::size_t kKeep = 64;

std::mutex& copy_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Counts the copies written; guarded by copy_mutex().
std::uint64_t& copy_generation() {
  static std::uint64_t generation = 0;
  return generation;
}

void forget_copy(const HelperUser& user, std::uint64_t generation) {
  std::lock_guard lock(copy_mutex());
  if (copy_generation() == generation) remove_run_credentials(user);
}

}  // namespace

bool engine_log_settled(std::string& tail, std::string_view chunk) {
  tail.append(chunk);
  for (std::string_view marker : kSettledMarkers) {
    if (tail.find(marker) != std::string::npos) return true;
  }
  if (tail.size() > kKeep) tail.erase(0, tail.size() - kKeep);
  return false;
}

std::unique_lock<std::mutex> begin_credentials_copy() {
  std::unique_lock lock(copy_mutex());
  ++copy_generation();
  return lock;
}

void forget_credentials_when_engine_settles(const HelperUser& user, std::uint32_t pid,
                                            std::chrono::milliseconds limit) {
  std::uint64_t generation;
  {
    std::lock_guard lock(copy_mutex());
    generation = copy_generation();
  }
  std::thread([user, pid, limit, generation] {
    wait_until_engine_settles(user, pid, limit);
    forget_copy(user, generation);
  }).detach();
}

}  // namespace hl
