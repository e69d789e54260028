// The session file on Windows: the token is kept protected by DPAPI, and the file helpers replace
// files whole.

#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs.h"
#include "core/session_token.h"
#include "core/state/session_file.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

const StoredSession kSession{"tok-\xC3\xA9-secret", "ann@example.com", "Ann", 42,
                             "https://api.example.com/api/v1"};

TEST(WindowsSessionFile, TheTokenRoundTripsAndNeverStandsInTheFile) {
  test::TempDir dir;
  const auto path = dir / "data" / "session.json";
  ASSERT_TRUE(write_session_file(path, kSession).ok());
  const std::string text = test::read_file(path);
  EXPECT_EQ(text.find("tok-"), std::string::npos) << text;
  EXPECT_NE(text.find("\"token\":\"dpapi:"), std::string::npos) << text;
  EXPECT_NE(text.find("\"email\":\"ann@example.com\""), std::string::npos) << text;
  EXPECT_EQ(read_session_file(path), kSession);
}

TEST(WindowsSessionFile, ATokenThatIsNotProtectedOrWasAlteredGivesNoSession) {
  test::TempDir dir;
  const auto path = dir / "session.json";
  ASSERT_TRUE(write_session_file(path, kSession).ok());
  std::string text = test::read_file(path);
  const auto start = text.find("dpapi:") + 6;
  struct Row {
    const char* name;
    std::string token;
  };
  std::string flipped = text.substr(start, text.find('"', start) - start);
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  const Row rows[] = {
      {"a plain token", "tok-plain"},
      {"altered protected bytes", "dpapi:" + flipped},
      {"not base64", "dpapi:%%%"},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    test::write_file(path, "{\"token\":\"" + row.token +
                               "\",\"email\":\"a@b.c\",\"name\":\"A\",\"customer_id\":1,"
                               "\"base_url\":\"https://x/api/v1\"}");
    EXPECT_EQ(read_session_file(path), std::nullopt) << row.name;
  }
}

TEST(WindowsSessionFile, ProtectionIsBoundToThisPurpose) {
  auto stored = protect_session_token("secret");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(unprotect_session_token(*stored), "secret");
  // The same bytes through DPAPI without this program's purpose give nothing back.
  std::string bytes = stored->substr(6);
  DWORD size = 0;
  ASSERT_TRUE(::CryptStringToBinaryA(bytes.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                                     nullptr));
  std::string raw(size, '\0');
  ASSERT_TRUE(::CryptStringToBinaryA(bytes.c_str(), 0, CRYPT_STRING_BASE64,
                                     reinterpret_cast<BYTE*>(raw.data()), &size, nullptr, nullptr));
  DATA_BLOB in{size, reinterpret_cast<BYTE*>(raw.data())};
  DATA_BLOB out{};
  EXPECT_FALSE(::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                    CRYPTPROTECT_UI_FORBIDDEN, &out));
}

TEST(WindowsFiles, WritesReplaceWholeAndRemovingNothingSucceeds) {
  test::TempDir dir;
  const auto path = dir / "a" / "b" / "state.json";
  ASSERT_TRUE(write_file_atomic(path, "first").ok());
  ASSERT_TRUE(write_file_atomic(path, "second").ok());
  const auto written = read_whole_file(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "second");
  // Only the file itself is left: no temporary beside it, and it is not hidden.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(remove_file(path).ok());
  EXPECT_TRUE(remove_file(path).ok());
  EXPECT_TRUE(remove_file(dir / "no" / "such" / "file").ok());
  // A folder is neither read nor removed as a file.
  EXPECT_FALSE(read_whole_file(path.parent_path()).ok());
  EXPECT_FALSE(remove_file(path.parent_path()).ok());
  // A file where a folder is needed.
  test::write_file(dir / "plain", "x");
  const Status blocked = write_file_atomic(dir / "plain" / "state.json", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

TEST(WindowsFiles, NonAsciiPathsWork) {
  test::TempDir dir;
  const auto path = dir.path() / L"Zo\u00eb" / L"state.json";
  ASSERT_TRUE(write_file_atomic(path, "x").ok());
  const auto written = read_whole_file(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, "x");
}

// The temporaries a write left behind when its process died go; nothing else beside the file does:
// not the file, other names, a folder of a temporary's name. (Under Wine every file is the user's,
// so the owner check has no file of another user to refuse here.)
TEST(WindowsFiles, LeftoverTemporariesOfTheFileAloneAreRemoved) {
  test::TempDir dir;
  const auto path = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(path, "kept").ok());
  const std::vector<std::string> leftovers = {".state.json.4242-123456789-0", ".state.json.1-2-3"};
  const std::vector<std::string> others = {".state.json.1-2",    ".state.json.a-2-3",
                                           ".state.json.1-2-3-", ".state.json.1--3",
                                           ".other.json.1-2-3",  "state.json.1-2-3"};
  for (const auto& name : leftovers)
    test::write_file(dir / name, "token");
  for (const auto& name : others)
    test::write_file(dir / name, "x");
  std::filesystem::create_directory(dir / ".state.json.7-8-9");

  remove_leftover_temporaries(path);

  for (const auto& name : leftovers)
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : others)
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".state.json.7-8-9"));
  EXPECT_EQ(*read_whole_file(path), "kept");
  // A folder that does not exist is no failure.
  remove_leftover_temporaries(dir / "none" / "state.json");
}

}  // namespace
}  // namespace hl
