// The real executable in its real window under Xvfb, driven through WebKitWebDriver.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/asset_table.h"
#include "support/hang_guard.h"
#include "support/screen/screen_capture.h"
#include "support/temp_dir.h"
#include "support/window_driver.h"

namespace hl {
namespace {

using namespace std::chrono_literals;

// A private home for the program: data, configuration and runtime folders of its own, and a
// service address on loopback where nothing answers, so the window reaches nothing outside.
std::vector<std::string> private_environment(const test::TempDir& home) {
  std::filesystem::create_directories(home / "runtime");
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / "data" / "harrowlyne");
  test::write_file(home / "data" / "harrowlyne" / "app-state.json",
                   R"({"settings":{"base_url":"http://127.0.0.1:9/api/v1"}})");
  return {"HOME=" + home.path().string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
          "DBUS_SESSION_BUS_ADDRESS="};
}

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<test::VirtualDisplay>();
    home_ = std::make_unique<test::TempDir>();
    session_ = std::make_unique<test::WindowSession>(*display_, HARROWLYNE_EXE,
                                                     private_environment(*home_));
    // Settled past the start-up screen: at sign-in, or at the approval screen where no
    // administrator approval can be had.
    ASSERT_TRUE(
        session_->wait_for("return document.getElementById('root')?.childElementCount > 0 &&"
                           "  !document.body.innerText.includes('Starting Harrowlyne')",
                           20s));
  }
  static void TearDownTestSuite() {
    session_.reset();
    home_.reset();
    display_.reset();
  }

  // Calls the page's bridge; {"ok": result} or {"error": rejection}.
  static nlohmann::json invoke(const std::string& command, const nlohmann::json& args) {
    return session_->execute_async(
        "const [command, args, done] = arguments;"
        "window.__HARROWLYNE_IPC__.invoke(command, args).then("
        "  (ok) => done({ ok }), (error) => done({ error }));",
        {command, args});
  }

  static std::unique_ptr<test::VirtualDisplay> display_;
  static std::unique_ptr<test::TempDir> home_;
  static std::unique_ptr<test::WindowSession> session_;
};

std::unique_ptr<test::VirtualDisplay> Window::display_;
std::unique_ptr<test::TempDir> Window::home_;
std::unique_ptr<test::WindowSession> Window::session_;

TEST_F(Window, OpensAt840By780ShowingTheEmbeddedInterface) {
  EXPECT_EQ(session_->get("/url"), "harrowlyne://localhost/index.html");
  // Centred on the 1280 × 1024 screen.
  EXPECT_EQ(session_->get("/window/rect"),
            nlohmann::json({{"x", 220}, {"y", 122}, {"width", 840}, {"height", 780}}));
  EXPECT_EQ(session_->execute("return [innerWidth, innerHeight]"), nlohmann::json({840, 780}));

  // The page's script and style sheet are the table's, served through the application's scheme.
  const auto loaded = session_->execute(
      "return [...document.querySelectorAll('script[src], link[rel=stylesheet]')]"
      "  .map((e) => e.src || e.href)");
  ASSERT_EQ(loaded.size(), 2u) << loaded;
  for (const auto& url : loaded) {
    const std::string text = url.get<std::string>();
    ASSERT_TRUE(text.starts_with("harrowlyne://localhost/")) << text;
    EXPECT_TRUE(embedded_asset_table().lookup(text.substr(22))) << text;
  }
  EXPECT_TRUE(session_->wait_for("return document.fonts.check('16px Inter')", test::kHangGuard));

  // What the screen shows: the window's area holds the interface, the rest is the bare screen.
  const auto shot = std::filesystem::path(HARROWLYNE_BINARY_DIR) / "test-results" / "window.png";
  const test::ScreenPixels screen = test::capture_screen(*display_, shot);
  ASSERT_EQ(screen.width, 1280);
  EXPECT_EQ(screen.at(100, 100), screen.at(1200, 1000));
  EXPECT_NE(screen.at(230, 130), screen.at(100, 100));
  EXPECT_NE(screen.at(1050, 890), screen.at(1200, 1000));
}

TEST_F(Window, BridgeCallsRoundTripWithTheirExactReplies) {
  struct Row {
    std::string command;
    nlohmann::json args;
    nlohmann::json reply;
  };
  const Row rows[] = {
      {"app_info",
       nlohmann::json::object(),
       {{"ok",
         {{"name", "Harrowlyne"},
          {"version", "2.1.0"},
          {"author", "Harrowlyne"},
          {"website", "https://harrowlyne.com/"},
          {"platform", "linux"},
          {"platform_label", "Linux"},
          {"device_name", "Harrowlyne Linux"},
          {"elevation_prompt", "administrator authentication prompt"}}}}},
      {"no_such_command",
       nlohmann::json::object(),
       {{"error", "Command no_such_command not found"}}},
      {"plugin:window|inner_size",
       nlohmann::json::object(),
       {{"error", "Command plugin:window|inner_size not allowed by ACL"}}},
      {"plugin:opener|open_path",
       {{"path", "/"}},
       {{"error", "Command plugin:opener|open_path not allowed by ACL"}}},
      {"plugin:opener|open_url",
       {{"url", "file:///etc/passwd"}},
       {{"error", "Not allowed to open url file:///etc/passwd"}}},
      {"plugin:opener|open_url",
       nlohmann::json::object(),
       {{"error",
         "invalid args `url` for command `open_url`: command open_url missing required key url"}}},
      {"plugin:opener|reveal_item_in_dir",
       {{"paths", {"relative/file.pdf"}}},
       {{"error",
         "The pathname \xE2\x80\x9Crelative/file.pdf\xE2\x80\x9D is not an absolute path"}}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(invoke(row.command, row.args), row.reply) << row.command << " " << row.args;
}

TEST_F(Window, PolicyBlocksInlineScriptsAndOtherOrigins) {
  const auto seen = session_->execute_async(R"js(
    const done = arguments[0];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.head.append(inline);
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(styled);
    const image = new Image();
    const imageLoaded = new Promise((resolve) => { image.onload = () => resolve(true); image.onerror = () => resolve(false); });
    image.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    fetch('https://outside.invalid/probe').then(() => 'fetched', () => 'refused').then(async (fetched) => {
      const dataImage = await imageLoaded;
      setTimeout(() => done({
        inlineRan: window.__inlineRan === true,
        fetched,
        dataImage,
        style: getComputedStyle(styled).color,
        violations: violations.sort(),
      }), 100);
    });
  )js");
  EXPECT_EQ(seen["inlineRan"], false);
  EXPECT_EQ(seen["fetched"], "refused");
  EXPECT_EQ(seen["dataImage"], true);
  EXPECT_EQ(seen["style"], "rgb(1, 2, 3)");
  EXPECT_EQ(seen["violations"], nlohmann::json({"connect-src", "script-src-elem"}));
}

TEST_F(Window, NavigationElsewhereAndNewWindowsAreRefused) {
  for (const char* target : {"https://outside.invalid/", "harrowlyne://elsewhere/index.html"}) {
    const auto after = session_->execute_async(
        "const [target, done] = arguments;"
        "location.href = target;"
        "setTimeout(() => done(location.href), 400);",
        {target});
    EXPECT_EQ(after, "harrowlyne://localhost/index.html") << target;
  }
  EXPECT_EQ(session_->execute("return window.open('https://outside.invalid/') === null"), true);
  EXPECT_EQ(session_->get("/window/handles").size(), 1u);
  EXPECT_EQ(session_->get("/url"), "harrowlyne://localhost/index.html");
}

TEST_F(Window, ThePageIsNeverReloaded) {
  // A reload would run the start-up approval again although it is settled for the window's life.
  session_->execute("window.__loadedOnce = true; return null");
  const auto kept = session_->execute_async(
      "const [done] = arguments;"
      "location.reload();"
      "setTimeout(() => done(window.__loadedOnce === true), 600);");
  EXPECT_EQ(kept, true);
  EXPECT_EQ(session_->execute("return window.__loadedOnce === true"), true);
}

// The program's web process, once it runs: the window has begun loading its page. (The program
// starts other short-lived children too.)
std::optional<pid_t> web_process_of(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
      return std::atoi(entry.path().filename().c_str());
  }
  return std::nullopt;
}

// Whether the process has finished its exec: the system names it anew early in the exec, and
// shows its environment only once the exec has laid it out (an empty one before).
bool exec_done(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  return in.peek() != std::ifstream::traits_type::eof();
}

// The window's web process started, within a limit that only a hang reaches: on a loaded machine
// a window and its web process take many seconds to come up.
std::optional<pid_t> wait_for_web_process(pid_t parent) {
  for (int i = 0; i < 3000; ++i) {
    if (auto web = web_process_of(parent); web && exec_done(*web)) return web;
    std::this_thread::sleep_for(20ms);
  }
  return web_process_of(parent);
}

// The value of `name` in the environment `pid` started with, if it has one.
std::optional<std::string> environment_value(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0'))
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  return std::nullopt;
}

// The script engine's settings reach the web process, where the page runs: no JIT, and one thread
// that marks the heap (a helper per core woke the machine a hundred times a second at rest). A
// value the user set is theirs.
TEST(WindowProcess, TheWebProcessRunsItsScriptWithoutJitAndMarksItsHeapAlone) {
  struct Case {
    std::vector<std::string> set_by_user;
    std::string jit;
    std::string markers;
  };
  const Case cases[] = {
      {{}, "false", "1"},
      {{"JSC_numberOfGCMarkers=3", "JSC_useJIT=true"}, "true", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.set_by_user));
    test::VirtualDisplay display;
    test::TempDir home;
    auto env = private_environment(home);
    env.push_back("DISPLAY=" + display.name());
    env.insert(env.end(), c.set_by_user.begin(), c.set_by_user.end());
    test::ChildProcess program({HARROWLYNE_EXE}, env);
    const auto web = wait_for_web_process(program.pid());
    ASSERT_TRUE(web);
    EXPECT_EQ(environment_value(*web, "JSC_useJIT"), c.jit);
    EXPECT_EQ(environment_value(*web, "JSC_numberOfGCMarkers"), c.markers);
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(20s), 0);
  }
}

TEST(WindowProcess, ClosingTheWindowEndsTheProcessCleanly) {
  test::VirtualDisplay display;
  test::TempDir home;
  auto env = private_environment(home);
  env.push_back("DISPLAY=" + display.name());
  test::ChildProcess program({HARROWLYNE_EXE}, env);
  ASSERT_TRUE(wait_for_web_process(program.pid()));
  // SIGTERM takes the road of the window's close button.
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait(20s), 0);
}

// Two starts on one data folder: the second asks the first one's window to come forward through
// the session bus and ends; with no bus to ask through, it says the folder is in use.
TEST(WindowProcess, ASecondStartOnTheFolderLeavesItToTheFirst) {
  test::VirtualDisplay display;
  test::TempDir home;
  const std::filesystem::path socket = home / "bus";
  test::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + socket.string()},
                         {});
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(socket));
  auto no_bus = private_environment(home);
  no_bus.push_back("DISPLAY=" + display.name());
  // Nothing the bus could start on demand (accessibility, settings) joins in.
  no_bus.push_back("NO_AT_BRIDGE=1");
  no_bus.push_back("GSETTINGS_BACKEND=memory");
  auto with_bus = no_bus;
  with_bus.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());

  test::ChildProcess first({HARROWLYNE_EXE}, with_bus);
  ASSERT_TRUE(wait_for_web_process(first.pid()));

  // The first registers its id on the bus just after its window is made: until then a second
  // start finds nobody to ask.
  std::optional<int> asked;
  for (int i = 0; i < 100 && asked != 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    asked = test::ChildProcess({HARROWLYNE_EXE}, with_bus).wait(20s);
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(test::ChildProcess({HARROWLYNE_EXE}, no_bus).wait(20s), 101);  // a start-up failure

  EXPECT_EQ(first.wait(0ms), std::nullopt);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(20s), 0);
}

}  // namespace
}  // namespace hl
