// The process entry with fake neighbours, and the real executable's start-up failures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_lock.h"
#include "main/app_main.h"
#include "support/exec_image.h"
#include "support/temp_dir.h"

namespace hl {
namespace {

// Handed to the entry as the default base URL; the failure rows override it through a settings
// file in the data folder.
constexpr std::string_view kDefault = "https://default.example/api/v1";

// What the fake shell saw; outlives the shell, which the entry destroys before it returns.
struct ShellRecord {
  // Set by the constructor, so it shows whether the entry got as far as asking for a shell.
  bool made = false;
  bool built = false;
  // The stack size of the thread that ran build_context. It stays 0 if the attributes cannot be
  // read, which fails the window test's minimum check.
  std::size_t stack_size = 0;
  // Copied in run before anything else, so a failing run still shows which context it was given.
  AppContext seen;
  std::mutex events_mutex;
  std::condition_variable events_cv;
  // Filled from the background tasks' threads and read by FakeShell::run, hence the mutex and
  // condition variable.
  std::vector<std::string> events;
  // A second start: whether a running window answers, and whether it was asked.
  bool window_answers = false;
  bool presented = false;
  // Called inside run before setup, while the entry is running and holds what it holds.
  std::function<void()> while_running;

  // Notifies every waiter, so run stops waiting as soon as the third event arrives instead of at
  // its timeout.
  void record(std::string event) {
    std::lock_guard lock(events_mutex);
    events.push_back(std::move(event));
    events_cv.notify_all();
  }
};

// The outcomes are copied when make_shell constructs it, so a row has to set build_outcome_ and
// run_outcome_ before calling run().
class FakeShell final : public Shell {
 public:
  FakeShell(ShellRecord& record, Status build_outcome, Status run_outcome)
      : record_(record),
        build_outcome_(std::move(build_outcome)),
        run_outcome_(std::move(run_outcome)) {
    record_.made = true;
  }

  // Reads the attributes of the calling thread, so stack_size shows the stack that the entry gave
  // the context build.
  Status build_context() override {
    record_.built = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &record_.stack_size);
      pthread_attr_destroy(&attr);
    }
    return build_outcome_;
  }
  Status run(const AppContext& ctx, Runtime&, const std::function<void()>& setup) override {
    record_.seen = ctx;
    // Returns a failed outcome before while_running and setup, so no task starts and no event is
    // recorded. The failure rows rely on this.
    if (!run_outcome_) return run_outcome_;
    if (record_.while_running) record_.while_running();
    setup();
    // The event loop: runs until the runtime was handed over and both background tasks showed up.
    std::unique_lock lock(record_.events_mutex);
    // The three events are the runtime hand-over plus the two tasks. A timeout still returns
    // success, leaving the test's event count to show what was missing.
    record_.events_cv.wait_for(lock, std::chrono::seconds(10),
                               [this] { return record_.events.size() >= 3; });
    return {};
  }
  bool present_running_instance() override {
    record_.presented = true;
    return record_.window_answers;
  }

 private:
  ShellRecord& record_;
  Status build_outcome_;
  Status run_outcome_;
};

// Wires every service to fixture members, so each test reads back what the entry asked for and
// with what.
class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns 7 so a test can see the helper's own code passed through as the entry's exit code.
    services_.run_privileged_helper = [this](const HelperArguments& args) {
      helper_args_ = args;
      return 7;
    };
    services_.set_config_directory = [this](const std::filesystem::path& p) { config_dir_ = p; };
    services_.data_folder = [this] { return dir_.path(); };
    services_.default_base_url = std::string(kDefault);
    services_.probes = std::make_shared<NoEngineProbes>();
    services_.make_shell = [this]() -> std::unique_ptr<Shell> {
      return std::make_unique<FakeShell>(shell_, build_outcome_, run_outcome_);
    };
    services_.runtime = RuntimeOptions{2, 2};
    // Records "runtime", which the window test expects before either task's event.
    services_.tasks.use_runtime = [this](Runtime&) { shell_.record("runtime"); };
    services_.tasks.run_schedule_loop = [this](AppContext ctx, std::stop_token) {
      EXPECT_NE(ctx, nullptr);
      shell_.record("schedule");
    };
    services_.tasks.spawn_connection_monitor = [this](const AppContext& ctx) {
      EXPECT_NE(ctx, nullptr);
      shell_.record("monitor");
    };
    // Only called on a normal end of window mode; failure and second-start rows expect finished_
    // to stay empty.
    services_.finish = [this](int code) {
      finished_ = code;
      // The process ends holding the state lock.
      EXPECT_EQ(shell_.seen->state.mutex().queue_length(), 1u);
    };
  }

  // Each call runs the whole entry again with the same services, so rows reset the members they
  // check.
  int run(std::vector<std::string> args = {}) { return app_main(args, services_); }

 public:  // the failure rows arrange them from outside
  test::TempDir dir_;
  EntryServices services_;
  ShellRecord shell_;
  Status build_outcome_;
  Status run_outcome_;
  std::optional<HelperArguments> helper_args_;
  std::optional<std::filesystem::path> config_dir_;
  std::optional<int> finished_;
};

TEST_F(Entry, HelperModeReturnsTheHelpersCodeAndBuildsNothing) {
  // The helper serves a window that holds the data folder: it never asks for the folder itself.
  auto window = FolderLock::take(dir_.path());
  ASSERT_TRUE(window.ok() && window->has_value());
  EXPECT_EQ(run({"--privileged-helper", "-", "", "harrowlyne-0123"}), 7);
  ASSERT_TRUE(helper_args_);
  // "-" becomes no folder, and the empty spare argument is kept as given.
  EXPECT_EQ(*helper_args_, (HelperArguments{std::nullopt, "", "harrowlyne-0123"}));
  EXPECT_FALSE(shell_.made);
  EXPECT_FALSE(config_dir_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "app-state.json"));
}

// The elevation prompt lets a user run the program as root with the helper switch first: nothing
// but the helper runs so. A wrong count of its arguments is an error, and the window refuses a
// start with rights the prompt gave.
TEST_F(Entry, NothingButTheHelperRunsWithRightsOfThePrompt) {
  // Zero, two and four followers after the switch must all end with the usage code and message,
  // never in window mode.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--privileged-helper"},
        std::vector<std::string>{"--privileged-helper", "-", ""},
        std::vector<std::string>{"--privileged-helper", "-", "", "harrowlyne-0123", "x"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(args), kHelperUsageExitCode) << args.size();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kHelperUsageMessage) + "\n");
  }
  ::setenv("PKEXEC_UID", "1000", 1);
  ::testing::internal::CaptureStderr();
  // With PKEXEC_UID set, the entry treats the start as coming through the elevation prompt and
  // refuses the window. The variable is unset right after, so later tests in the process do not
  // see it.
  EXPECT_EQ(run({}), kStartupFailureExitCode);
  ::unsetenv("PKEXEC_UID");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "harrowlyne: the window does not run with rights given through the elevation prompt; "
            "start it as your own user\n");
  EXPECT_FALSE(helper_args_);
  EXPECT_FALSE(shell_.made);
  EXPECT_FALSE(config_dir_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "app-state.json"));
}

TEST_F(Entry, WindowModeStartsTheTasksAndEndsHoldingTheStateLock) {
  std::optional<bool> folder_free_while_running;
  shell_.while_running = [&] {
    // Taking the lock from inside the running shell must find it held by the entry. value() throws
    // if the attempt itself fails.
    folder_free_while_running = FolderLock::take(dir_.path()).value().has_value();
  };
  EXPECT_EQ(run({"--verbose"}), 0);
  EXPECT_EQ(folder_free_while_running, false);
  EXPECT_FALSE(helper_args_);
  // The configuration folder is the data folder's "vpn" subfolder.
  EXPECT_EQ(config_dir_, dir_ / "vpn");
  EXPECT_TRUE(shell_.built);
  // The context is built on a thread whose stack is at least kContextThreadStackSize.
  EXPECT_GE(shell_.stack_size, kContextThreadStackSize);
  ASSERT_NE(shell_.seen, nullptr);
  EXPECT_EQ(shell_.seen->state_path, dir_ / "app-state.json");
  // The flows get the runtime before anything runs; which of the two tasks starts first is not
  // fixed.
  auto events = shell_.events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "runtime");
  // Only the two task events are sorted; "monitor" comes before "schedule", whichever ran first.
  std::sort(events.begin() + 1, events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"runtime", "monitor", "schedule"}));
  EXPECT_EQ(finished_, 0);
}

TEST_F(Entry, ASecondStartOnAFolderInUseAsksTheFirstWindowForwardAndTouchesNothing) {
  // Held for the whole test, so every row sees the folder in use.
  auto first = FolderLock::take(dir_.path());
  ASSERT_TRUE(first.ok() && first->has_value());
  struct Row {
    const char* name;
    bool window_answers;
    int code;
    std::string err;
  };
  const Row rows[] = {
      {"its window comes forward", true, 0, ""},
      {"no window answers", false, kStartupFailureExitCode,
       already_running_text(dir_.path()) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shell_.window_answers = row.window_answers;
    // Reset per row, so each row shows its own request to the first window.
    shell_.presented = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(), row.code);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
    EXPECT_TRUE(shell_.presented);
    // A second start gives up before building a context, setting the config folder or creating the
    // state file.
    EXPECT_FALSE(shell_.built);
    EXPECT_FALSE(config_dir_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "app-state.json"));
    EXPECT_FALSE(finished_);
  }
}

TEST_F(Entry, StartUpFailuresExitWith101AndTheirMessage) {
  struct Row {
    const char* name;
    std::function<void(Entry&)> arrange;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"refused base URL",
       [](Entry& e) {
         // An ftp scheme in the stored settings is refused while the state is being initialised.
         test::write_file(e.dir_ / "app-state.json",
                          R"({"settings":{"base_url":"ftp://x/api/v1"}})");
       },
       "failed to initialise application state: InvalidConfig(\"API base URL must start with "
       "https://\")\n"},
      {"context build fails", [](Entry& e) { e.build_outcome_ = AppError::command("no assets"); },
       "the generated application context failed fatally during creation: Tunnel command "
       "failed: no assets\n"},
      {"shell cannot run", [](Entry& e) { e.run_outcome_ = AppError::command("no display"); },
       "error while running Harrowlyne: Command(\"no display\")\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The state of the previous row is cleared first, so each row fails only for its own cause.
    std::filesystem::remove(dir_ / "app-state.json");
    build_outcome_ = {};
    run_outcome_ = {};
    finished_.reset();
    row.arrange(*this);
    ::testing::internal::CaptureStderr();
    const int code = run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kStartupFailureExitCode);
    EXPECT_EQ(err, row.message);
    // The events are never cleared between rows; staying empty shows that no row started a task.
    EXPECT_TRUE(shell_.events.empty());
    EXPECT_FALSE(finished_);
  }
}

// The real executable: exit code and standard error of a process.
struct Outcome {
  // Stays -1 when the process did not exit normally, including when the pipe could not be made.
  int code = -1;
  int signal = 0;
  std::string err;
};

// Runs the built executable with exactly the given environment and collects its standard error.
// The tests' environments hold only XDG_DATA_HOME.
Outcome run_executable(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  std::vector<std::string> argv{HARROWLYNE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // Built before fork, so the child does no allocation and calls only dup2, close, execve and
  // _exit.
  const test::ExecImage image(std::move(argv), env);
  pid_t pid = ::fork();
  // In the child: standard error goes into the pipe, and 127 is the exit code if execve fails.
  if (pid == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execve(image.path(), image.argv(), image.envp());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // A process that hangs is killed, and shows as a signal in the outcome.
  std::atomic<bool> done{false};
  // Polls every 100 ms for 200 rounds, about 20 seconds, then kills the process. The read loop
  // then ends and waitpid returns.
  std::thread watchdog([pid, &done] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) ::kill(pid, SIGKILL);
  });
  Outcome out;
  char buf[512];
  ssize_t n;
  // Reads until end of file, which comes only after every write end is closed. That is why the
  // parent closed its own write end first.
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
    out.err.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Set after waitpid, so join waits at most one more 100 ms poll.
  done = true;
  watchdog.join();
  // A normal exit fills code; a kill fills signal and leaves code at -1.
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

TEST(Executable, RefusedStoredBaseUrlExits101WithTheMessage) {
  test::TempDir xdg;
  std::filesystem::create_directories(xdg / "harrowlyne");
  // The data folder is XDG_DATA_HOME plus "harrowlyne", so this stored base URL is read at
  // start-up and refused for its path.
  test::write_file(xdg / "harrowlyne" / "app-state.json",
                   R"({"settings":{"base_url":"https://h.example/v2"}})");
  auto out = run_executable({}, {"XDG_DATA_HOME=" + xdg.path().string()});
  EXPECT_EQ(out.code, 101);
  EXPECT_EQ(out.err,
            "failed to initialise application state: InvalidConfig(\"API base URL must point at "
            "/api/v1\")\n");
}

TEST(Executable, HelperModeExitsWithTheHelpersCode) {
  test::TempDir xdg;
  auto out = run_executable({"--privileged-helper", "-", "", "harrowlyne-00"},
                            {"XDG_DATA_HOME=" + xdg.path().string()});
  // Helper mode creates no data folder, even though it fails.
  EXPECT_EQ(out.code, 1);  // cannot start here
  EXPECT_FALSE(std::filesystem::exists(xdg / "harrowlyne"));
}

// Closing the real window is tested under Xvfb (tests/shell, window label).
TEST(Executable, WindowModeWithoutADisplayExitsWithOneLine) {
  test::TempDir xdg;
  // The environment has no display, so the shell cannot run and the process ends with one line on
  // standard error.
  auto out = run_executable({}, {"XDG_DATA_HOME=" + xdg.path().string()});
  EXPECT_EQ(out.code, 101);
  EXPECT_EQ(out.err, "error while running Harrowlyne: Command(\"no display is available\")\n");
}

}  // namespace
}  // namespace hl
