/*
 * Checks how the download folder is found: parse_user_dirs_entry takes one key's path out of the
 * text of a user-dirs.dirs file, and download_directory, given home, XDG_CONFIG_HOME and a
 * temporary folder, prefers that entry, then home/Downloads if it exists, then home, and the
 * temporary folder when there is no home.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;

TEST(ParseUserDirsEntry, AcceptsTheFormsXdgUserDirsWrites) {
  const fs::path home = "/home/ann";
  struct Row {
    std::string_view content;
    std::optional<fs::path> dir;
  };
  // The value must be in double quotes and absolute or begin "$HOME/"; "$HOME/" alone gives home,
  // \" inside becomes a quote, the last of repeated keys wins, and "$HOMEX" or a key with extra
  // letters does not match.
  const Row rows[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
      {"# "
       "comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9\"",
       "/home/ann/T\xc3\xa9l\xc3\xa9"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/ann"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"\n", "/home/ann/a \"b\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ann/b"},
      {"XDG_DOWNLOAD_DIR=\"relative/dir\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/dl\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    // home is only joined to the text here; the rows need no such folder on disk.
    EXPECT_EQ(parse_user_dirs_entry(row.content, "XDG_DOWNLOAD_DIR", home), row.dir) << row.content;
  }
}

TEST(DownloadDirectory, FallsBackStepByStep) {
  test::TempDir dir;
  UserFolderEnv env{.home = dir.path(), .xdg_config_home = std::nullopt, .temp_dir = "/var/tmp"};
  // With no file and no Downloads folder the answer is home itself.
  EXPECT_EQ(download_directory(env), dir.path());  // no Downloads folder: home
  fs::create_directory(dir / "Downloads");
  EXPECT_EQ(download_directory(env), dir / "Downloads");
  fs::create_directories(dir / ".config");
  test::write_file(dir / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // Fetched is never created, yet the entry is returned, so an entry is taken without checking it
  // on disk.
  EXPECT_EQ(download_directory(env), dir / "Fetched");
  env.xdg_config_home = dir / "elsewhere";  // the file is read from XDG_CONFIG_HOME
  EXPECT_EQ(download_directory(env), dir / "Downloads");
  // A folder named user-dirs.dirs cannot be read as a file and counts as no entry.
  fs::create_directories(dir / "elsewhere/user-dirs.dirs");  // unreadable: ignored
  EXPECT_EQ(download_directory(env), dir / "Downloads");
  env.home.reset();
  // Without home the temporary folder wins, although a Downloads folder exists.
  EXPECT_EQ(download_directory(env), fs::path("/var/tmp"));
}

TEST(DownloadDirectory, SystemAnswerIsAbsolute) {
  // Only absoluteness is checked, since the folder depends on the machine.
  EXPECT_TRUE(download_directory().is_absolute());
}

}  // namespace
}  // namespace hl
