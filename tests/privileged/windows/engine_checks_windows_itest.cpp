// The engine checks on Windows paths: a working folder whose name goes beyond ASCII, and paths
// that leave it.

#include <gtest/gtest.h>

#include <optional>

#include "core/fs.h"
#include "core/windows/win32.h"
#include "privileged/engine_checks.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

TEST(WindowsEngineChecks, PathsInAFolderWithANameBeyondAsciiAreInside) {
  test::TempDir temp;
  const auto folder = temp.path() / L"Zo\u00eb \u65e5\u672c" / L"vpn";
  std::filesystem::create_directories(folder);
  test::write_file(folder / L"openvpn.conf", "client\n");
  const std::string base = win32::utf8(folder.wstring());
  // Not the process-wide slot: the helper other tests start here reads it for its folder.
  const std::optional<std::filesystem::path> config = path_from_utf8(base);

  struct Row {
    const char* name;
    std::string path;
    bool inside;
  };
  const Row rows[] = {
      {"the profile", base + "\\openvpn.conf", true},
      {"a file not made yet", base + "\\openvpn.log", true},
      {"forward slashes", base + "/openvpn.status", true},
      {"out through ..", base + "\\..\\openvpn.conf", false},
      {"a sibling with a longer name", base + "2\\openvpn.conf", false},
      {"another drive", "D:\\vpn\\openvpn.conf", false},
      {"relative", "openvpn.conf", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(path_in_config_directory(*config, row.path), row.inside) << row.name;

  const auto checked = check_engine_arguments(
      {"--config", base + "\\openvpn.conf", "--log", base + "\\openvpn.log"}, config);
  EXPECT_TRUE(std::holds_alternative<EngineArguments>(checked)) << std::get<std::string>(checked);
}

}  // namespace
}  // namespace hl
