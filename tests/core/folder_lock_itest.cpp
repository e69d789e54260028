// The data folder's lock: one holder at a time, whoever asks (another process takes the same road
// as a second lock of this one), free again once its holder is gone.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/folder_lock.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

TEST(FolderLock, OneHolderAtATimeAndFreeOnceItIsGone) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "not" / "yet";

  auto first = FolderLock::take(folder);
  ASSERT_TRUE(first.ok()) << debug_app_error(first.error());
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / kFolderLockFileName));

  auto second = FolderLock::take(folder);
  ASSERT_TRUE(second.ok()) << debug_app_error(second.error());
  EXPECT_FALSE(second->has_value());

  first->reset();
  auto third = FolderLock::take(folder);
  ASSERT_TRUE(third.ok()) << debug_app_error(third.error());
  EXPECT_TRUE(third->has_value());
}

TEST(FolderLock, AFolderThatCannotBeMadeIsAnIoError) {
  test::TempDir dir;
  test::write_file(dir.path() / "file", "x");
  auto taken = FolderLock::take(dir.path() / "file" / "data");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace hl
