/*
 * Checks how the data folder is chosen. An absolute, non-empty XDG_DATA_HOME gets "harrowlyne"
 * appended. Otherwise an absolute HOME is used, then the password-database home, each with
 * ".local/share/harrowlyne". With neither, it falls back to the working folder plus ".harrowlyne".
 * Every result must be absolute.
 */
#include "main/data_folder.h"

#include <gtest/gtest.h>

#include <vector>

namespace hl {
namespace {

struct FolderRow {
  const char* name;
  DataFolderInputs inputs;
  std::filesystem::path expected;
};

TEST(DataFolder, Table) {
  // Each input is given in this order: XDG_DATA_HOME, HOME, password-database home, working
  // folder. The last row leaves all of them empty and still expects "/.harrowlyne".
  const std::vector<FolderRow> rows = {
      {"XDG_DATA_HOME wins", {"/xdg", "/home/u", "/pw", "/work"}, "/xdg/harrowlyne"},
      {"relative XDG_DATA_HOME ignored",
       {"rel/xdg", "/home/u", std::nullopt, "/work"},
       "/home/u/.local/share/harrowlyne"},
      {"empty XDG_DATA_HOME ignored",
       {"", "/home/u", std::nullopt, "/work"},
       "/home/u/.local/share/harrowlyne"},
      {"HOME", {std::nullopt, "/home/u", "/pw", "/work"}, "/home/u/.local/share/harrowlyne"},
      {"no HOME: password database",
       {std::nullopt, std::nullopt, "/pw", "/work"},
       "/pw/.local/share/harrowlyne"},
      {"relative HOME: password database",
       {std::nullopt, "home", "/pw", "/work"},
       "/pw/.local/share/harrowlyne"},
      {"no home at all: working folder",
       {std::nullopt, "", std::nullopt, "/work"},
       "/work/.harrowlyne"},
      {"nothing known is still absolute", {}, "/.harrowlyne"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = data_folder_from(row.inputs);
    EXPECT_EQ(got, row.expected);
    EXPECT_TRUE(got.is_absolute());
  }
}

// Runs with the real process environment, so only properties that hold on any machine are checked.
TEST(DataFolder, ProcessEnvironmentGivesAnAbsoluteFolder) {
  auto folder = data_folder();
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_EQ(folder.filename(), "harrowlyne");
}

}  // namespace
}  // namespace hl
