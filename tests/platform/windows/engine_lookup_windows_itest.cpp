// Finding the engine and the driver library on Windows: the search path, the helper's path, which
// engine files may run elevated, and which wintun.dll is loaded.

#include <windows.h>

#include <gtest/gtest.h>

#include "core/windows/win32.h"
#include "platform/engine_device_args.h"
#include "platform/engine_lookup.h"
#include "platform/tunnel_device.h"
#include "platform/windows/engine_paths.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

std::string text(const std::filesystem::path& path) {
  return win32::utf8(path.wstring());
}

void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  test::write_file(path, "MZ");
}

// A folder under the 64-bit program-files folder, removed afterwards.
class ProgramFilesFolder {
 public:
  ProgramFilesFolder()
      : path_(openvpn_install_dirs().at(0).parent_path().parent_path() /
              (L"Harrowlyne test " + std::to_wstring(::GetCurrentProcessId()))) {
    std::filesystem::create_directories(path_);
  }
  ~ProgramFilesFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(WindowsEngineLookup, TheSearchPathAddsTheSystemFoldersOnce) {
  const std::string root = text(system_root_dir());
  const std::string install = text(openvpn_install_dirs().at(0));
  // PATH already holds the system folder in other letter case: it is not added again.
  const std::string path = program_search_path(ascii_lower(root + "\\System32") + ";\"C:\\b;c\"");
  const auto entries = split_path_variable(path);
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[0], ascii_lower(root + "\\System32"));
  EXPECT_EQ(entries[1], "C:\\b");  // joined by ";", a quoted entry's ";" splits again
  EXPECT_EQ(std::count(entries.begin(), entries.end(), root), 1);
  EXPECT_EQ(
      std::count(entries.begin(), entries.end(), root + "\\System32\\WindowsPowerShell\\v1.0"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), install), 1);
  // Without PATH the list is the system's folders alone.
  EXPECT_EQ(split_path_variable(program_search_path(std::nullopt)).front(), root + "\\System32");
}

TEST(WindowsEngineLookup, TheHelpersChildrenGetTheSystemFoldersOnly) {
  const std::string root = text(system_root_dir());
  std::string expected = root + "\\System32;" + root + ";" + root + "\\System32\\Wbem";
  for (const auto& dir : openvpn_install_dirs())
    expected += ";" + text(dir);
  ::SetEnvironmentVariableW(L"PATH", L"C:\\Users\\Public\\evil");
  EXPECT_EQ(helper_child_path(), expected);
}

TEST(WindowsEngineLookup, OnlyProgramsInFoldersOfTheAdministratorsMayRun) {
  test::TempDir temp;
  touch(temp / "openvpn.exe");
  EXPECT_EQ(protected_program_file(temp / "openvpn.exe"), std::nullopt);
  EXPECT_EQ(protected_program_file(L"openvpn.exe"), std::nullopt);  // not absolute

  ProgramFilesFolder folder;
  touch(folder.path() / L"bin" / L"openvpn.exe");
  const auto found = protected_program_file(folder.path() / L"bin" / L"openvpn.exe");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(
      equals_ignoring_ascii_case(text(*found), text(folder.path() / L"bin" / L"openvpn.exe")));
  // A folder is no program, nor is a file that is not there.
  EXPECT_EQ(protected_program_file(folder.path() / L"bin"), std::nullopt);
  EXPECT_EQ(protected_program_file(folder.path() / L"bin" / L"missing.exe"), std::nullopt);
}

TEST(WindowsEngineLookup, TheInstalledEngineNeedsWintunBesideItOrInTheSystemFolder) {
  const auto install = openvpn_install_dirs().at(0);
  const auto engine = install / L"openvpn.exe";
  touch(engine);
  std::error_code ec;
  // No wintun.dll anywhere: the engine is present but cannot be used.
  EXPECT_TRUE(openvpn_engine_present());
  EXPECT_EQ(find_installed_engine(), std::nullopt);
  EXPECT_EQ(locate_openvpn_engine(), std::nullopt);
  EXPECT_EQ(wintun_library(install), std::nullopt);
  const Status made = ensure_tunnel_adapter();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), AppError::command("wintun.dll was not found next to the OpenVPN engine "
                                            "or in the system directory."));

  // Beside the engine: that copy is chosen.
  touch(install / L"wintun.dll");
  EXPECT_TRUE(equals_ignoring_ascii_case(text(locate_openvpn_engine().value_or("")), text(engine)));
  EXPECT_EQ(wintun_library(install), install / L"wintun.dll");
  // Not a library at all: loading it fails with the system's code.
  const Status bad = ensure_tunnel_adapter();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Command);
  EXPECT_TRUE(bad.error().text().starts_with("could not load " + text(install / L"wintun.dll") +
                                             " (error "))
      << bad.error().text();
  EXPECT_FALSE(tunnel_adapter_held());

  // A library without Wintun's operations: the tools are missing.
  std::filesystem::remove(install / L"wintun.dll", ec);
  ASSERT_TRUE(std::filesystem::copy_file(system_root_dir() / L"System32" / L"version.dll",
                                         install / L"wintun.dll", ec))
      << ec.message();
  const Status missing = ensure_tunnel_adapter();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), AppError::tools_missing());

  std::filesystem::remove_all(install.parent_path(), ec);
}

TEST(WindowsEngineLookup, TheEngineOpensTheWintunAdapterByName) {
  EXPECT_EQ(tunnel_device_args(), (std::vector<std::string>{"--dev", "tun", "--windows-driver",
                                                            "wintun", "--dev-node", "Harrowlyne"}));
  EXPECT_EQ(block_outside_dns_args(true), std::vector<std::string>{"--block-outside-dns"});
  EXPECT_TRUE(block_outside_dns_args(false).empty());
}

}  // namespace
}  // namespace hl
