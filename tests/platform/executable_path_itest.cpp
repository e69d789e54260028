// The running program's path when its file is replaced or removed while it runs: after an upgrade
// the helper and the autostart entry start the new program from the same place.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/forked.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

namespace fs = std::filesystem;

// Starts `program`, lets `change` act on the disk meanwhile, then asks the program for its path.
std::string path_reported_after(const fs::path& program, const std::function<void()>& change) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl(program.c_str(), program.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The change comes once the program runs.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == program) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  change();
  (void)!::write(in[1], "\n", 1);
  ::close(in[1]);
  std::string text = test::read_to_end(out[0]);
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(CurrentExecutablePath, NamesTheInstalledProgramAfterAnUpgrade) {
  test::TempDir dir;
  const fs::path installed = dir / "harrowlyne";
  const auto install = [&](const fs::path& at) {
    fs::copy_file(HL_EXECUTABLE_PROBE, at, fs::copy_options::overwrite_existing);
    fs::permissions(at, fs::perms(0755));
  };
  struct Case {
    const char* name;
    fs::path program;
    std::function<void()> change;
    std::string reported;
  };
  const fs::path odd = dir / "harrowlyne (deleted)";
  const Case cases[] = {
      {"unchanged", installed, [] {}, installed.string()},
      // As a package upgrade does: the old file goes, a new one takes its place.
      {"replaced", installed,
       [&] {
         fs::remove(installed);
         install(installed);
       },
       installed.string()},
      {"removed", installed, [&] { fs::remove(installed); },
       "error: the program was removed from " + installed.string() + " while it ran"},
      {"really named so", odd, [] {}, odd.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.program);
    EXPECT_EQ(path_reported_after(c.program, c.change), c.reported);
  }
}

}  // namespace
}  // namespace hl
