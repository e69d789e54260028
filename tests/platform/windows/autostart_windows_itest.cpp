// The start-with-Windows value in a real registry hive (the Wine prefix's): set, query and remove,
// under a key of the test's own so that the real Run key is not touched.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/windows/win32.h"
#include "platform/executable_path.h"
#include "platform/windows/run_key_autostart.h"

namespace hl {
namespace {

class RunKey : public ::testing::Test {
 protected:
  RunKey() : key_(L"Software\\Harrowlyne-test\\Run-" + std::to_wstring(::GetCurrentProcessId())) {}
  ~RunKey() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Harrowlyne-test"); }

  RunKeyAutostart autostart(std::wstring exe = L"C:\\Program Files\\Harrowlyne\\harrowlyne.exe") {
    return RunKeyAutostart(key_, kRunValueName, [exe]() -> Result<std::filesystem::path> {
      return std::filesystem::path(exe);
    });
  }

  // The value as stored: its type and its text (for string types), none when absent.
  std::optional<std::pair<DWORD, std::wstring>> stored() const {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), kRunValueName, RRF_RT_ANY, &type, nullptr,
                       &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (type == REG_SZ) {
      ::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), kRunValueName, RRF_RT_REG_SZ, nullptr,
                     text.data(), &size);
      text.resize(size / sizeof(wchar_t) - 1);
    }
    return std::make_pair(type, type == REG_SZ ? text : std::wstring());
  }

  void put(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, kRunValueName, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  std::wstring key_;
};

TEST_F(RunKey, EnableWritesTheQuotedPathOnceAndDisableRemovesIt) {
  auto value = autostart();
  // Disabling when neither the key nor the value exists is no error.
  ASSERT_TRUE(value.set_launch_at_login(false).ok());
  EXPECT_FALSE(value.launch_at_login_enabled());

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(value.set_launch_at_login(true).ok()) << round;
    EXPECT_TRUE(value.launch_at_login_enabled()) << round;
    // Between quotes, so that the path with blanks runs as one program at sign-in.
    EXPECT_EQ(stored(),
              std::make_pair(DWORD{REG_SZ}, std::wstring(L"\"C:\\Program Files\\Harrowlyne\\"
                                                         L"harrowlyne.exe\"")))
        << round;
  }

  ASSERT_TRUE(value.set_launch_at_login(false).ok());
  EXPECT_FALSE(value.launch_at_login_enabled());
  EXPECT_EQ(stored(), std::nullopt);
  // The key is there now, the value not: still no error.
  EXPECT_TRUE(value.set_launch_at_login(false).ok());
}

TEST_F(RunKey, AnyNonEmptyValueCountsAsEnabledWhateverItsType) {
  struct Row {
    const char* name;
    DWORD type;
    std::wstring text;  // REG_SZ data, the NUL included in the size
    DWORD number;       // REG_DWORD data
    bool enabled;
  };
  const Row rows[] = {
      {"empty data written by something else", REG_BINARY, L"", 0, false},
      {"a string of another program", REG_SZ, L"C:\\other.exe", 0, true},
      {"a number", REG_DWORD, L"", 7, true},
  };
  for (const auto& row : rows) {
    if (row.type == REG_SZ) {
      put(row.type, row.text.c_str(), static_cast<DWORD>((row.text.size() + 1) * sizeof(wchar_t)));
    } else if (row.type == REG_DWORD) {
      put(row.type, &row.number, sizeof row.number);
    } else {
      put(row.type, nullptr, 0);
    }
    EXPECT_EQ(autostart().launch_at_login_enabled(), row.enabled) << row.name;
  }
}

TEST_F(RunKey, ANonAsciiPathIsStoredAsUtf16) {
  auto value = autostart(L"C:\\Users\\Zo\u00eb\\harrowlyne.exe");
  ASSERT_TRUE(value.set_launch_at_login(true).ok());
  EXPECT_EQ(stored()->second, L"\"C:\\Users\\Zo\u00eb\\harrowlyne.exe\"");
}

TEST_F(RunKey, AnExecutableThatCannotBeFoundIsAnIoError) {
  RunKeyAutostart value(key_, kRunValueName, []() -> Result<std::filesystem::path> {
    return AppError::io("The specified module could not be found. (os error 126)");
  });
  const Status status = value.set_launch_at_login(true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().kind(), ErrorKind::Io);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST(RunKeyOnTheSystem, TheRealValueNamesTheRunningExecutable) {
  ASSERT_TRUE(set_launch_at_login(true).ok());
  EXPECT_TRUE(launch_at_login_enabled());
  wchar_t data[1024];
  DWORD size = sizeof data;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, kRunValueName, RRF_RT_REG_SZ, nullptr,
                           data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(data), L"\"" + current_executable_path()->wstring() + L"\"");
  ASSERT_TRUE(set_launch_at_login(false).ok());
  EXPECT_FALSE(launch_at_login_enabled());
}

}  // namespace
}  // namespace hl
