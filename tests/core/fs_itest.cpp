/*
 * Exercises the file helpers on a real temporary folder: atomic writes with their permission modes
 * and created parents, whole-file reads, folder creation and removal, and the exact I/O message
 * each failure gives. Small helpers read back permission bits, turn a read result into a Status,
 * and list a folder's names sorted so they can be compared as vectors. stat, chmod and symlinks
 * tie these tests to POSIX systems.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/fs.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace stdfs = std::filesystem;

// The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits. If stat fails, the test is marked failed and the zeroed mode is returned.
mode_t mode_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Drops the read value so reads can sit in the same Status-returning case table as writes and
// removals.
Status status_of(const Result<std::string>& read) {
  return read.ok() ? Status() : Status(read.error());
}

// directory_iterator gives no fixed order, so the names are sorted. Only one level is listed.
std::vector<std::string> entries(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// With no mode given, each created folder from a to c gets 0700 and the file gets 0600.
TEST(Fs, WriteCreatesPrivateFoldersAndFile) {
  test::TempDir dir;
  const stdfs::path path = dir / "a/b/c/file.json";
  ASSERT_TRUE(write_file_atomic(path, "hello").ok());
  EXPECT_EQ(test::read_file(path), "hello");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);
}

// An unflushed write differs only in not waiting for the disk: the same private, whole
// replacement, a planted link replaced and never followed.
TEST(Fs, WriteReplacesWholeAndLeavesNoTemporary) {
  // Each durability runs in its own fresh folder, so the second pass does not see the first pass's
  // link and target.
  for (const FileDurability durability : {FileDurability::kFlushed, FileDurability::kUnflushed}) {
    SCOPED_TRACE(durability == FileDurability::kFlushed ? "flushed" : "unflushed");
    test::TempDir dir;
    const stdfs::path path = dir / "file.json";
    // The old content is longer than the new and is left world-readable. A replacement that
    // overwrote in place would leave its tail behind or keep 0644.
    test::write_file(path, "a much longer old content");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(path, "new", kPrivateFileMode, durability).ok());
    EXPECT_EQ(test::read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0600u);  // the replacement is private even if the old one was not
    // Only the target is left, so no temporary from the swap survives.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"file.json"});

    ASSERT_TRUE(write_file_atomic(path, "", kPrivateFileMode, durability).ok());
    EXPECT_EQ(test::read_file(path), "");

    test::write_file(dir / "target", "kept");
    stdfs::create_symlink(dir / "target", dir / "planted");
    // The final path component is a link. It is replaced by a regular file, and its target still
    // reads "kept", so the write never went through it.
    ASSERT_TRUE(write_file_atomic(dir / "planted", "secret", kPrivateFileMode, durability).ok());
    EXPECT_FALSE(stdfs::is_symlink(dir / "planted"));
    EXPECT_EQ(test::read_file(dir / "target"), "kept");
  }
}

TEST(Fs, WriteHonoursAnExplicitMode) {
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "x.pdf", "%PDF", std::filesystem::perms(0644)).ok());
  EXPECT_EQ(mode_of(dir / "x.pdf"), 0644u);
}

// Only folders the write creates get 0700. A parent that already exists keeps 0755.
TEST(Fs, ExistingFolderKeepsItsMode) {
  test::TempDir dir;
  stdfs::create_directory(dir / "shared");
  ::chmod((dir / "shared").c_str(), 0755);
  ASSERT_TRUE(write_file_atomic(dir / "shared/f", "x").ok());
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
}

// A link in the middle of the path is followed: sub is made inside real. This differs from a link
// as the last component, which is replaced.
TEST(Fs, WriteThroughAFolderLink) {
  test::TempDir dir;
  stdfs::create_directory(dir / "real");
  stdfs::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(write_file_atomic(dir / "link/sub/f", "x").ok());
  EXPECT_EQ(test::read_file(dir / "real/sub/f"), "x");
}

// The 300 KiB size and the NUL in the middle check that the whole content comes back byte for
// byte, not a part that stops at a buffer size or a terminator.
TEST(Fs, ReadWholeFile) {
  test::TempDir dir;
  std::string big(300 * 1024, 'x');
  big[12345] = '\0';
  test::write_file(dir / "big", big);
  auto read = read_whole_file(dir / "big");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, big);
}

// Failures are made with file-type clashes, not permissions: root ignores permissions.
TEST(Fs, FailureRows) {
  // The file and the non-empty folder are what the cases clash with to force "Not a directory"
  // (20) and "Is a directory" (21).
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  stdfs::create_directories(dir / "folder/inner");
  test::write_file(dir / "folder/inner/keep", "x");

  struct Case {
    const char* name;
    std::function<Status()> run;
    const char* message;  // empty: succeeds
  };
  // The cases run in order on the shared folder. Removing a missing file counts as success, and
  // the last case makes and removes "gone", which is checked after the loop.
  const Case cases[] = {
      {"write under a file", [&] { return write_file_atomic(dir / "file/state.json", "{}"); },
       "I/O error: Not a directory (os error 20)"},
      {"write deeper under a file",
       [&] { return write_file_atomic(dir / "file/a/b/state.json", "{}"); },
       "I/O error: Not a directory (os error 20)"},
      {"write over a folder", [&] { return write_file_atomic(dir / "folder", "{}"); },
       "I/O error: Is a directory (os error 21)"},
      {"folders under a file", [&] { return create_folders(dir / "file/x"); },
       "I/O error: Not a directory (os error 20)"},
      {"read a folder", [&] { return status_of(read_whole_file(dir / "folder")); },
       "I/O error: Is a directory (os error 21)"},
      {"read a missing file", [&] { return status_of(read_whole_file(dir / "missing")); },
       "I/O error: No such file or directory (os error 2)"},
      {"remove a missing file", [&] { return remove_file(dir / "missing"); }, ""},
      {"remove a folder", [&] { return remove_file(dir / "folder"); },
       "I/O error: Is a directory (os error 21)"},
      {"remove under a file", [&] { return remove_file(dir / "file/x"); },
       "I/O error: Not a directory (os error 20)"},
      {"remove a file",
       [&] {
         test::write_file(dir / "gone", "x");
         return remove_file(dir / "gone");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = c.run();
    // An empty literal means success. The streamed error is only evaluated when the expectation
    // fails, so error() is never read from a successful Status.
    if (*c.message == '\0') {
      EXPECT_TRUE(status.ok()) << display_app_error(status.error());
    } else {
      // ASSERT stops the test at a row that wrongly succeeds, because the next lines read its
      // error.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().kind(), ErrorKind::Io);
      EXPECT_EQ(display_app_error(status.error()), c.message);
    }
  }
  EXPECT_FALSE(stdfs::exists(dir / "gone"));
  // The failed write over the folder removed its temporary and left the folder as it was.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"file", "folder"}));
  // inner alone remains, so the failed write over the folder put nothing inside it either.
  EXPECT_EQ(entries(dir / "folder"), std::vector<std::string>{"inner"});
}

}  // namespace
}  // namespace hl
