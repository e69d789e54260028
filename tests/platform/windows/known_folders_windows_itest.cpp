// The user's known folders as the system gives them, and where downloads go.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/user_folders.h"
#include "platform/windows/known_folders.h"

namespace hl {
namespace {

TEST(KnownFolders, TheUsersFoldersAreAbsoluteExistingFolders) {
  for (const KNOWNFOLDERID* id :
       {&FOLDERID_RoamingAppData, &FOLDERID_Downloads, &FOLDERID_Profile, &FOLDERID_ProgramData}) {
    const auto folder = known_folder(*id);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
  }
  // The roaming folder lives in the user's profile.
  const auto profile = known_folder(FOLDERID_Profile)->wstring();
  EXPECT_EQ(known_folder(FOLDERID_RoamingAppData)->wstring().rfind(profile, 0), 0u);
}

TEST(KnownFolders, DownloadsGoToTheDownloadsFolder) {
  EXPECT_EQ(download_directory(), known_folder(FOLDERID_Downloads));
}

TEST(KnownFolders, TheTemporaryAndWindowsFoldersComeFromTheSystem) {
  const auto temp = temporary_folder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*temp));
  // Not the environment's SystemRoot, which a user may change.
  const auto windows = system_windows_folder();
  EXPECT_TRUE(std::filesystem::is_directory(windows / L"System32")) << windows.string();
  wchar_t saved[MAX_PATH + 1];
  const DWORD had = ::GetEnvironmentVariableW(L"SystemRoot", saved, MAX_PATH + 1);
  ::SetEnvironmentVariableW(L"SystemRoot", L"C:\\Elsewhere");
  EXPECT_EQ(system_windows_folder(), windows);
  ::SetEnvironmentVariableW(L"SystemRoot", had > 0 ? saved : nullptr);
}

}  // namespace
}  // namespace hl
