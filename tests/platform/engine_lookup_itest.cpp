/*
 * Exercises the engine lookup against a fake machine built in one temporary tree. Tree produces an
 * EngineLookupEnv whose install folders, search path, executable and shipped subfolders all point
 * into that tree, and whose usable_engine and driver_available checks are replaced by lambdas. The
 * tests cover the order install folders, then search path, then shipped copy; the driver gate;
 * path-variable splitting; and write_file_creating_parents. The ownership rules of
 * root_controlled_file are checked only when the tests run as root, and one test checks the real
 * machine.
 */
#include "platform/engine_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/root_owned.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;

// Writes a shell stub after creating its parent folders; the default mode 0755 makes it executable
// for every check that follows.
void make_program(const fs::path& path, fs::perms perms = fs::perms(0755)) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, perms);
}

// A machine made of one temporary tree: install folders, two search-path folders and the app.
struct Tree {
  test::TempDir dir;
  // Read live through the captured this in driver_available, so an env must not outlive its Tree.
  bool driver = true;

  fs::path root() const { return dir.path(); }
  // An empty argument means the default bin1:bin2 search path, and any other string replaces it
  // whole.
  EngineLookupEnv env(std::string path_variable = "") {
    EngineLookupEnv e;
    e.install_dirs = {root() / "usr/sbin", root() / "usr/local/sbin"};
    e.path_variable = path_variable.empty()
                          ? (root() / "bin1").string() + ":" + (root() / "bin2").string()
                          : path_variable;
    // Shipped copies are looked for around this program's folder, app/. A copy in app/resources is
    // found too, but the test shows it ranks below each listed subfolder.
    e.executable = root() / "app/harrowlyne";
    e.engine_file = "openvpn";
    // Tried in this order, so openvpn/linux beats openvpn, which beats "", meaning the app folder
    // itself.
    e.shipped_subfolders = {"openvpn/linux", "openvpn", ""};
    // Ownership is tested separately; here any existing file will do.
    e.usable_engine = [](const fs::path& p) -> std::optional<fs::path> {
      std::error_code ec;
      // The error_code overloads make a missing path count as unusable instead of throwing.
      if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p;
      return std::nullopt;
    };
    e.driver_available = [this](const fs::path&) { return driver; };
    return e;
  }
};

// Builds up the tree one copy at a time, and each new copy must outrank every copy placed before
// it.
TEST(EngineLookup, InstallFoldersThenSearchPathThenShippedCopy) {
  Tree t;
  auto env = t.env();
  EXPECT_TRUE(installed_engine_candidates(env).empty());
  EXPECT_FALSE(openvpn_engine_present(env));
  EXPECT_EQ(locate_openvpn_engine(env), std::nullopt);

  make_program(t.root() / "app/resources/openvpn");
  EXPECT_EQ(locate_openvpn_engine(env), t.root() / "app/resources/openvpn");
  make_program(t.root() / "app/openvpn");
  EXPECT_EQ(find_shipped_engine(env), t.root() / "app/openvpn");
  // app/openvpn is a file here and has to be removed before it can become a folder.
  fs::remove(t.root() / "app/openvpn");
  make_program(t.root() / "app/openvpn/openvpn");
  EXPECT_EQ(find_shipped_engine(env), t.root() / "app/openvpn/openvpn");
  make_program(t.root() / "app/openvpn/linux/openvpn");
  EXPECT_EQ(find_shipped_engine(env), t.root() / "app/openvpn/linux/openvpn");

  make_program(t.root() / "bin2/openvpn");
  EXPECT_EQ(locate_openvpn_engine(env), t.root() / "bin2/openvpn");  // installed beats shipped
  make_program(t.root() / "bin1/openvpn");
  EXPECT_EQ(locate_openvpn_engine(env), t.root() / "bin1/openvpn");
  make_program(t.root() / "usr/local/sbin/openvpn");
  make_program(t.root() / "usr/sbin/openvpn");
  // Install folders come first in their listed order, then only the first search-path hit:
  // bin2/openvpn exists but is not listed.
  EXPECT_EQ(
      installed_engine_candidates(env),
      (std::vector<fs::path>{t.root() / "usr/sbin/openvpn", t.root() / "usr/local/sbin/openvpn",
                             t.root() / "bin1/openvpn"}));
  EXPECT_EQ(locate_openvpn_engine(env), t.root() / "usr/sbin/openvpn");
}

// Without the driver, nothing is chosen, yet openvpn_engine_present still reports the files, so
// presence ignores the driver.
TEST(EngineLookup, WithoutTheDriverNoEngineIsChosenButOneIsPresent) {
  Tree t;
  t.driver = false;
  auto env = t.env();
  make_program(t.root() / "usr/sbin/openvpn");
  make_program(t.root() / "app/openvpn");
  EXPECT_EQ(find_installed_engine(env), std::nullopt);
  EXPECT_EQ(find_shipped_engine_with_driver(env), std::nullopt);
  EXPECT_EQ(locate_openvpn_engine(env), std::nullopt);
  EXPECT_TRUE(openvpn_engine_present(env));
}

TEST(EngineLookup, SearchPathHitListedOnceWhenItIsAnInstallFolder) {
  Tree t;
  make_program(t.root() / "usr/sbin/openvpn");
  // The search path is exactly an install folder, so its hit would duplicate usr/sbin/openvpn.
  auto env = t.env((t.root() / "usr/sbin").string());
  EXPECT_EQ(installed_engine_candidates(env),
            (std::vector<fs::path>{t.root() / "usr/sbin/openvpn"}));
  // Written another way, it is another path.
  env = t.env((t.root() / "usr/../usr/sbin").string());
  EXPECT_EQ(installed_engine_candidates(env).size(), 2u);
}

// Names with a slash, a backslash or nothing at all are refused even though bin1/tools/openvpn
// exists. A search path that is not set finds nothing.
TEST(EngineLookup, OnlyBareNamesAreSearched) {
  Tree t;
  make_program(t.root() / "bin1/tools/openvpn");
  make_program(t.root() / "bin1/openvpn");
  auto env = t.env();
  EXPECT_EQ(find_program_on_path(env, "tools/openvpn"), std::nullopt);
  EXPECT_EQ(find_program_on_path(env, "tools\\openvpn"), std::nullopt);
  EXPECT_EQ(find_program_on_path(env, ""), std::nullopt);
  EXPECT_EQ(find_program_on_path(env, "openvpn"), t.root() / "bin1/openvpn");
  env.path_variable.reset();
  EXPECT_EQ(find_program_on_path(env, "openvpn"), std::nullopt);
}

// Empty entries, "." and relative entries such as "bin" are dropped, and a trailing slash is kept
// as written. split_path_variable follows the POSIX rules on this platform.
TEST(SplitPathVariable, PosixDropsEmptyAndRelativeEntries) {
  EXPECT_EQ(split_posix_path_variable("/usr/bin::/bin:.:bin:/opt/x/"),
            (std::vector<std::string>{"/usr/bin", "/bin", "/opt/x/"}));
  EXPECT_TRUE(split_posix_path_variable("").empty());
  EXPECT_EQ(split_path_variable("/a:/b"), (std::vector<std::string>{"/a", "/b"}));
}

// Unlike the POSIX split, empty entries are kept, including the one after a trailing semicolon.
// Quotes group semicolons into one entry and are removed wherever they appear, so x"y"z becomes
// xyz.
TEST(SplitPathVariable, WindowsRules) {
  struct Row {
    std::string_view raw;
    std::vector<std::string> entries;
  };
  const Row rows[] = {
      {"", {}},
      {R"(C:\a;C:\b)", {R"(C:\a)", R"(C:\b)"}},
      {R"(C:\a;;C:\b;)", {R"(C:\a)", "", R"(C:\b)", ""}},
      {R"(C:\a;"C:\b;c";D:\)", {R"(C:\a)", R"(C:\b;c)", R"(D:\)"}},
      {R"(x"y"z)", {"xyz"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(split_windows_path_variable(row.raw), row.entries) << row.raw;
}

// Accepted only when the file is root-owned, executable, not group-writable and a regular file,
// and no folder above it is writable by others unless sticky or owned by another user. 65534
// stands for such another user.
TEST(RootControlledFile, OnlyFilesNobodyButRootCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create root-owned files";
  test::TempDir dir;  // mode 0700 below the sticky /tmp
  const fs::path good = dir / "good/openvpn";
  make_program(good);
  EXPECT_EQ(root_controlled_file(good), good);

  const fs::path link = dir / "link";
  fs::create_symlink(good, link);
  EXPECT_EQ(root_controlled_file(link), good);  // the target, so the link cannot be swapped later

  const fs::path foreign = dir / "foreign/openvpn";
  make_program(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(root_controlled_file(foreign), std::nullopt);

  const fs::path group_writable = dir / "gw/openvpn";
  make_program(group_writable, fs::perms(0775));
  EXPECT_EQ(root_controlled_file(group_writable), std::nullopt);

  const fs::path not_executable = dir / "nx/openvpn";
  make_program(not_executable, fs::perms(0644));
  EXPECT_EQ(root_controlled_file(not_executable), std::nullopt);

  const fs::path open_folder = dir / "open/openvpn";
  make_program(open_folder);
  fs::permissions(dir / "open", fs::perms(0777));
  EXPECT_EQ(root_controlled_file(open_folder), std::nullopt);
  fs::permissions(dir / "open", fs::perms(01777));  // sticky: others cannot replace root's file
  EXPECT_EQ(root_controlled_file(open_folder), open_folder);

  const fs::path user_folder = dir / "user/app/openvpn";
  make_program(user_folder);
  ASSERT_EQ(::chown((dir / "user").c_str(), 65534, 65534), 0);  // an ancestor the user owns
  EXPECT_EQ(root_controlled_file(user_folder), std::nullopt);

  fs::create_directories(dir / "folder/openvpn");
  // A folder named openvpn and a missing path are both refused.
  EXPECT_EQ(root_controlled_file(dir / "folder/openvpn"), std::nullopt);
  EXPECT_EQ(root_controlled_file(dir / "missing"), std::nullopt);
}

// With the real ownership check, the usr/sbin copy owned by another user is skipped and the lookup
// falls through to bin1.
TEST(EngineLookup, SystemLookupHonoursOwnership) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create root-owned files";
  Tree t;
  auto env = t.env();
  env.usable_engine = root_controlled_file;
  make_program(t.root() / "usr/sbin/openvpn");
  ASSERT_EQ(::chown((t.root() / "usr/sbin/openvpn").c_str(), 65534, 65534), 0);
  make_program(t.root() / "bin1/openvpn");
  EXPECT_EQ(locate_openvpn_engine(env), t.root() / "bin1/openvpn");
}

// The calls without an env look at the real machine and skip when it has no root-owned engine or
// no tunnel device.
TEST(EngineLookup, FindsTheSystemEngine) {
  const auto debian_engine = root_controlled_file("/usr/sbin/openvpn");
  if (!debian_engine) GTEST_SKIP() << "no root-owned /usr/sbin/openvpn on this machine";
  EXPECT_TRUE(openvpn_engine_present());
  if (!tunnel_driver_available()) GTEST_SKIP() << "no /dev/net/tun on this machine";
  EXPECT_EQ(locate_openvpn_engine(), debian_engine);
}

// Missing folders are created, existing content is replaced, and an empty write still leaves an
// empty file. A parent that is a regular file, or a target that is a folder, fails with an Io
// error.
TEST(WriteFileCreatingParents, CreatesFoldersAndTruncates) {
  test::TempDir dir;
  const fs::path file = dir / "a/b/c/openvpn.conf";
  ASSERT_TRUE(write_file_creating_parents(file, "client\n").ok());
  EXPECT_EQ(test::read_file(file), "client\n");
  ASSERT_TRUE(write_file_creating_parents(file, "").ok());
  EXPECT_EQ(test::read_file(file), "");
  EXPECT_TRUE(fs::exists(file));

  test::write_file(dir / "plain", "x");
  Status blocked = write_file_creating_parents(dir / "plain/sub/file", "x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
  Status is_folder = write_file_creating_parents(dir / "a", "x");
  ASSERT_FALSE(is_folder.ok());
  EXPECT_EQ(is_folder.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace hl
