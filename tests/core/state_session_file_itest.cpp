/*
 * Exercises the session file functions against a real temporary directory. write_session_file
 * creates missing parent folders, writes compact JSON that must match a golden file byte for byte,
 * sets owner-only permissions and replaces the file whole on a later write. read_session_file
 * accepts the object form in any key order, or the array form, and returns nullopt for every
 * malformed, missing or non-file path without changing what is on disk. delete_session_file treats
 * a missing file as success and reports an I/O error for any path it cannot act on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "core/state/session_file.h"
#include "golden.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace stdfs = std::filesystem;

using test::golden;

// The token mixes a quote, a backslash, a slash and a control byte, so the golden text pins down
// escaping. The name carries a multi-byte UTF-8 sequence. customer_id is the largest u64, which a
// double could not hold exactly, so the round trip shows it stays an integer.
const StoredSession kGoldenSession{"tok\"en\\1/\x07", "a@example.test", "J\xC3\xB6rg",
                                   std::numeric_limits<std::uint64_t>::max(),
                                   "https://api.example.test/api/v1"};

TEST(SessionFile, WrittenCompactAndPrivateInANewFolder) {
  test::TempDir dir;
  // Neither data nor sub exists yet, so the write has to create both levels.
  const stdfs::path path = dir / "data/sub/session.json";
  ASSERT_TRUE(write_session_file(path, kGoldenSession).ok());
  EXPECT_EQ(test::read_file(path), golden("session.json"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits. Only the file and its immediate parent are checked: 0600
  // and 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_session_file(path), kGoldenSession);

  // A new sign-in replaces the file whole.
  const StoredSession next{"t2", "b@example.test", "B", 7, "http://127.0.0.1:8080/api/v1"};
  ASSERT_TRUE(write_session_file(path, next).ok());
  // The compact form puts the keys in declared order with no whitespace, and customer_id is a bare
  // integer.
  EXPECT_EQ(test::read_file(path),
            R"({"token":"t2","email":"b@example.test","name":"B","customer_id":7,)"
            R"("base_url":"http://127.0.0.1:8080/api/v1"})");
  EXPECT_EQ(read_session_file(path), next);
}

TEST(SessionFile, ReadingRows) {
  const StoredSession expected{"t", "e", "n", 7, "u"};
  struct Row {
    const char* name;
    std::string text;
    bool readable;
  };
  // Both forms are accepted and unknown keys are ignored. An array must have exactly five
  // elements, and every field must be present with its exact JSON type, so 7.0 and "7" are refused
  // for the integer. Repeated keys, trailing text and invalid UTF-8 make the whole read fail.
  const Row rows[] = {
      {"declared order", R"({"token":"t","email":"e","name":"n","customer_id":7,"base_url":"u"})",
       true},
      {"other order, whitespace, extra key",
       "\n{ \"base_url\" : \"u\",\r\n\t\"customer_id\":7, \"extra\": [1, {\"x\": null}],"
       " \"name\":\"n\",\"email\":\"e\",\"token\":\"t\" }\n  ",
       true},
      {"array form", R"(["t","e","n",7,"u"])", true},
      {"array of four", R"(["t","e","n",7])", false},
      {"array of six", R"(["t","e","n",7,"u",null])", false},
      {"without base_url", R"({"token":"t","email":"e","name":"n","customer_id":7})", false},
      {"customer_id -1", R"({"token":"t","email":"e","name":"n","customer_id":-1,"base_url":"u"})",
       false},
      {"customer_id 7.0",
       R"({"token":"t","email":"e","name":"n","customer_id":7.0,"base_url":"u"})", false},
      {"customer_id as text",
       R"({"token":"t","email":"e","name":"n","customer_id":"7","base_url":"u"})", false},
      {"token null", R"({"token":null,"email":"e","name":"n","customer_id":7,"base_url":"u"})",
       false},
      {"key twice",
       R"({"token":"t","token":"t","email":"e","name":"n","customer_id":7,"base_url":"u"})", false},
      {"only null", "null", false},
      {"empty file", "", false},
      {"text after the object",
       R"({"token":"t","email":"e","name":"n","customer_id":7,"base_url":"u"}x)", false},
      {"invalid UTF-8",
       "{\"token\":\"t\xFF\",\"email\":\"e\",\"name\":\"n\",\"customer_id\":7,\"base_url\":\"u\"}",
       false},
  };
  test::TempDir dir;
  const stdfs::path path = dir / "session.json";
  // Every row overwrites the same path, so one directory serves all of them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::write_file(path, row.text);
    const auto session = read_session_file(path);
    if (row.readable) {
      EXPECT_EQ(session, expected);
    } else {
      EXPECT_EQ(session, std::nullopt);
    }
    EXPECT_EQ(test::read_file(path), row.text);  // a bad file is left as it is
  }
  // A missing path and a path that is a directory both give nullopt, the same result as a
  // malformed file.
  EXPECT_EQ(read_session_file(dir / "missing.json"), std::nullopt);
  EXPECT_EQ(read_session_file(dir.path()), std::nullopt);  // a folder
}

TEST(SessionFile, FailureRows) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  stdfs::create_directories(dir / "folder/inner");
  test::write_file(dir / "session.json", "{}");

  struct Row {
    const char* name;
    std::function<Status()> run;
    bool succeeds;
  };
  // The rows run in order on shared state. The second row removes session.json, which the check
  // after the loop relies on.
  const Row rows[] = {
      {"delete a missing file", [&] { return delete_session_file(dir / "missing.json"); }, true},
      {"delete the file", [&] { return delete_session_file(dir / "session.json"); }, true},
      {"delete a folder", [&] { return delete_session_file(dir / "folder"); }, false},
      {"write under a file",
       [&] { return write_session_file(dir / "file/session.json", kGoldenSession); }, false},
      {"write over a folder", [&] { return write_session_file(dir / "folder", kGoldenSession); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status = row.run();
    if (row.succeeds) {
      EXPECT_TRUE(status.ok()) << display_app_error(status.error());
    } else {
      ASSERT_FALSE(status.ok());
      // Every failing row must be classified as ErrorKind::Io and display with the "I/O error: "
      // prefix.
      EXPECT_EQ(status.error().kind(), ErrorKind::Io);
      EXPECT_TRUE(display_app_error(status.error()).starts_with("I/O error: "))
          << display_app_error(status.error());
    }
  }
  EXPECT_FALSE(stdfs::exists(dir / "session.json"));
  // Shows that the failed delete of a folder left its contents in place.
  EXPECT_TRUE(stdfs::is_directory(dir / "folder/inner"));
}

}  // namespace
}  // namespace hl
