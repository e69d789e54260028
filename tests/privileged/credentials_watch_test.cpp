// Reading the engine's log for the moment its credentials are no longer needed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privileged/credentials_watch.h"

namespace hl {
namespace {

TEST(EngineLogSettled, AMarkerCountsWhereverTheReadsCutIt) {
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    bool settled;
  };
  const std::string filler(5000, '.');
  const Row rows[] = {
      {"tunnel up", {"a\n", "Initialization Sequence Completed\n"}, true},
      {"split across reads", {filler + "Initialization Seq", "uence Completed"}, true},
      {"authentication refused", {"AUTH:", " Received control message: AUTH_FAILED\n"}, true},
      {"gave up", {filler, "Exiting due to ", "fatal error\n"}, true},
      {"still connecting", {"TCP/UDP: Preserving recently used remote address\n", filler}, false},
      {"the halves far apart", {"Initialization Seq", filler, "uence Completed"}, false},
  };
  for (const auto& row : rows) {
    std::string tail;
    bool settled = false;
    for (const auto& chunk : row.chunks)
      settled = settled || engine_log_settled(tail, chunk);
    EXPECT_EQ(settled, row.settled) << row.name;
    // Only a short tail is kept between reads, however long the log.
    EXPECT_LE(tail.size(), 5100u) << row.name;
  }
}

}  // namespace
}  // namespace hl
