// What the helper does with the user's files on Windows: reads only plain files the user owns, and
// keeps the engine's files in a folder of the administrators.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "core/windows/win32.h"
#include "privileged/engine_host.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

std::string read_outcome(const std::filesystem::path& path, std::size_t max = 64) {
  auto read = read_user_file(path, HelperUser{}, max);
  return read.ok() ? "ok:" + *read : "refused:" + read.error().text();
}

TEST(WindowsEngineHost, OnlyPlainFilesOfTheUserAreRead) {
  test::TempDir dir;
  test::write_file(dir / "openvpn.conf", "client\n");
  test::write_file(dir / "big.conf", std::string(65, 'x'));
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_outcome(dir / "openvpn.conf"), "ok:client\n");
  EXPECT_EQ(read_outcome(dir / "big.conf"), "refused:it is larger than 64 bytes");
  // A folder does not even open as a file; a missing file neither.
  for (const char* name : {"folder", "missing.conf"})
    EXPECT_TRUE(read_outcome(dir / name).starts_with("refused:")) << read_outcome(dir / name);
}

// Whether the system keeps the owner a new folder is given. (Wine does not: every file is the
// user's, whatever was asked.)
bool owners_are_kept() {
  test::TempDir dir;
  const auto probe = dir / "probe";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:(A;;FA;;;BA)", SDDL_REVISION_1,
                                                         &descriptor, nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  ::CreateDirectoryW(probe.c_str(), &attributes);
  ::LocalFree(descriptor);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR read = nullptr;
  const bool kept =
      ::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &read) == ERROR_SUCCESS &&
      ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  ::LocalFree(read);
  return kept;
}

TEST(WindowsEngineHost, TheRunFolderBelongsToTheAdministrators) {
  // The folder is trusted only when the administrators own it; without owners there is no run.
  if (!owners_are_kept()) GTEST_SKIP() << "this system does not keep file owners (Wine)";
  auto folder = prepare_run_folder(HelperUser{}, "client\n");
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  EXPECT_EQ(*folder, run_folder_path(HelperUser{}));
  EXPECT_EQ(test::read_file(*folder / "openvpn.conf"), "client\n");
  for (const char* name : {"openvpn.log", "openvpn.pid", "openvpn.status"})
    EXPECT_TRUE(std::filesystem::is_regular_file(*folder / name)) << name;

  // A copy of the credentials is made only with the engine's start; one left over goes.
  test::write_file(*folder / "openvpn.auth", "stale");
  ASSERT_TRUE(prepare_run_folder(HelperUser{}, "client\n").ok());
  EXPECT_FALSE(std::filesystem::exists(*folder / "openvpn.auth"));
}

}  // namespace
}  // namespace hl
