// The log watch on the real file system: a write beside it or to it ends the wait, nothing else
// does.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "services/openvpn/log_watch.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

TEST(LogWatch, WakesOnWritesAndTimesOutOtherwise) {
  test::TempDir dir;
  const auto log = dir.path() / "openvpn.log";
  test::write_file(log, "");
  auto changes = watch_log_changes(log);
  ASSERT_NE(changes, nullptr);
  EXPECT_FALSE(changes->wait(20ms));

  // A change made before the wait is not lost; all queued changes count as one.
  test::write_file(log, "one\n");
  test::write_file(dir.path() / "openvpn.status", "two\n");
  EXPECT_TRUE(changes->wait(test::kHangGuard));
  EXPECT_FALSE(changes->wait(20ms));

  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    test::write_file(log, "three\n");
  });
  EXPECT_TRUE(changes->wait(60s)) << "a time-out, not the write, ended the wait";
  writer.join();

  EXPECT_EQ(watch_log_changes(dir.path() / "missing" / "openvpn.log"), nullptr);
}

}  // namespace
}  // namespace hl
