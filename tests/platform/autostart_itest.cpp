/*
 * Checks the login-autostart desktop entry. parse_exec reads an Exec value back the way a desktop
 * environment does, and the tests require that path to come back unchanged, including spaces,
 * quotes, percent signs, tabs and newlines. The XdgAutostart fixture points the entry into a
 * temporary home and resolves the executable through a callback. It covers repeat enabling,
 * disabling an absent entry, and the content-based enabled check. It also covers system errors
 * reported as io errors, and a failed executable lookup, which writes nothing.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "platform/desktop_entry.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;

// Reads an Exec value back the way a desktop environment does: first the string escapes of the file
// format, then the Exec quoting, then "%%" to "%". Returns the arguments.
std::vector<std::string> parse_exec(std::string_view value) {
  // First pass, the file format's escapes: \s, \n, \t and \r become their characters, and any
  // other escaped character stands for itself, so "\\\\" becomes "\\". A backslash at the very end
  // is kept as it is.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      unescaped += next == 's'   ? ' '
                   : next == 'n' ? '\n'
                   : next == 't' ? '\t'
                   : next == 'r' ? '\r'
                                 : next;
    } else {
      unescaped += value[i];
    }
  }
  // Second pass, the Exec quoting: spaces split arguments only outside quotes. Inside quotes a
  // backslash takes the next character literally. An opening quote starts an argument, so ""
  // yields one empty argument.
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = in_arg = true;
    } else if (c == ' ') {
      if (in_arg) args.push_back(current);
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote in " << value;
  if (in_arg) args.push_back(current);
  // Third pass: "%%" becomes "%". Any other percent sign is a field code, which the entry must
  // never contain.
  for (std::string& arg : args) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '%') {
        EXPECT_TRUE(i + 1 < arg.size() && arg[i + 1] == '%') << "field code in " << value;
        ++i;
      }
      out += arg[i];
    }
    arg = out;
  }
  return args;
}

// Searches for "\nExec=", so the key must start a line after the first. The 6 is the length of
// that marker: for "x\nExec=a\n", at is 1 and the value is "a".
std::string exec_value(const std::string& entry) {
  std::size_t at = entry.find("\nExec=");
  EXPECT_NE(at, std::string::npos);
  std::size_t end = entry.find('\n', at + 1);
  return entry.substr(at + 6, end - at - 6);
}

TEST(DesktopExec, PathsComeBackExactly) {
  // The paths cover the quoting cases: spaces, percent signs, double quotes, $, backticks,
  // backslashes, a tab and newline, and text that looks like field codes.
  const std::string paths[] = {
      "/opt/Harrowlyne/harrowlyne",
      "/home/a b/100% \"sure\" $HOME/`x`/back\\slash/harrowlyne",
      "/tmp/tab\tnew\nline",
      "/tmp/%f %u",
  };
  for (const std::string& path : paths) {
    const std::string entry = autostart_desktop_entry(path);
    // The line after Exec must be Terminal=, so an embedded tab or newline has to be escaped
    // rather than written raw.
    EXPECT_EQ(entry.find('\n', entry.find("Exec=")), entry.find("\nTerminal="));  // one line
    EXPECT_EQ(parse_exec(exec_value(entry)), std::vector<std::string>{path}) << path;
  }
}

struct AutostartFixture : ::testing::Test {
  test::TempDir home;
  fs::path entry = home / ".config/autostart/harrowlyne.desktop";
  fs::path exe = "/opt/my apps/100% \"Harrowlyne\" $1/harrowlyne";
  // The resolver returns the fixture's exe, whose path needs both quoting and "%%" escaping in
  // Exec.
  XdgAutostart autostart{entry, [this]() -> Result<fs::path> { return exe; }};
};

TEST_F(AutostartFixture, EnableTwiceGivesOneIdenticalEntry) {
  EXPECT_FALSE(autostart.launch_at_login_enabled());
  ASSERT_TRUE(autostart.set_launch_at_login(true).ok());
  const std::string first = test::read_file(entry);
  ASSERT_TRUE(autostart.set_launch_at_login(true).ok());
  EXPECT_EQ(test::read_file(entry), first);
  EXPECT_TRUE(autostart.launch_at_login_enabled());
  // Exactly one file is in the folder, so the second write left no extra or temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
  EXPECT_EQ(parse_exec(exec_value(first)), std::vector<std::string>{exe.string()});
  // The autostart folder is created with owner-only permissions.
  EXPECT_EQ(fs::status(entry.parent_path()).permissions() & fs::perms::all, fs::perms(0700));

  ASSERT_TRUE(autostart.set_launch_at_login(false).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart.launch_at_login_enabled());
}

TEST_F(AutostartFixture, DisablingWhatIsNotThereSucceeds) {
  EXPECT_TRUE(autostart.set_launch_at_login(false).ok());  // no folder at all
  fs::create_directories(entry.parent_path());
  EXPECT_TRUE(autostart.set_launch_at_login(false).ok());  // folder, no entry
}

// Being enabled depends only on whether the entry has content; an empty file counts as no entry.
TEST_F(AutostartFixture, EmptyEntryReadsAsDisabledAnyContentAsEnabled) {
  fs::create_directories(entry.parent_path());
  test::write_file(entry, "");
  EXPECT_FALSE(autostart.launch_at_login_enabled());
  test::write_file(entry, "something else entirely");
  EXPECT_TRUE(autostart.launch_at_login_enabled());
}

// A plain file where the folder belongs makes folder creation fail. The message carries the
// system's error code.
TEST_F(AutostartFixture, FailuresAreIoWithTheSystemCode) {
  fs::create_directories(home / ".config");
  test::write_file(home / ".config/autostart", "a file where the folder belongs");
  Status enabled = autostart.set_launch_at_login(true);
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), AppError::io("could not create the autostart folder (error 20)"));

  fs::remove(home / ".config/autostart");
  // A non-empty folder at the entry's path makes both removing and writing the entry fail.
  fs::create_directories(entry);  // a folder where the entry belongs
  test::write_file(entry / "x", "");
  Status removed = autostart.set_launch_at_login(false);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), AppError::io("could not remove the autostart entry (error 21)"));
  Status written = autostart.set_launch_at_login(true);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), AppError::io("could not write the autostart entry (error 21)"));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(AutostartFixture, UnknownExecutableIsAnIoError) {
  // The resolver's error comes back unchanged and the entry is never written.
  XdgAutostart broken{entry, []() -> Result<fs::path> { return AppError::io("no exe"); }};
  Status result = broken.set_launch_at_login(true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::io("no exe"));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace hl
