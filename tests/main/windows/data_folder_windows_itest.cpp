// The data folder on Windows: the user's roaming application-data folder joined with
// "harrowlyne".

#include <windows.h>

#include <knownfolders.h>

#include <gtest/gtest.h>

#include "main/data_folder.h"
#include "platform/windows/known_folders.h"

namespace hl {
namespace {

TEST(WindowsDataFolder, IsHarrowlyneInTheRoamingFolder) {
  const auto roaming = known_folder(FOLDERID_RoamingAppData);
  ASSERT_TRUE(roaming.has_value());
  const auto folder = data_folder();
  EXPECT_EQ(folder, *roaming / L"harrowlyne");
  EXPECT_TRUE(folder.is_absolute());
}

}  // namespace
}  // namespace hl
