// The window's idle cost: the processor time the real window spends while nobody touches it, on
// Home and on the Map, disconnected and connected, over the time a bare WebKitGTK window spends
// showing a page that changes one line of text each second (the same visible work), measured in
// the same run.
//
// Run inside the namespace fixture with real elevation (scripts/run-benchmarks does):
//   scripts/netns-vpn run --elevation BUILD/src/main/harrowlyne --
//       BUILD/bench/window/idle_cpu_bench [SECONDS]
// The window runs as an ordinary test user, signs in to the service stand-in and connects through
// the real helper and engine, as the window's end-to-end test does. Each figure is the time on a
// processor of the window's own process (interface and backend) and its web process, over SECONDS
// (10 by default) after the screen has settled, in per cent of one core (the window's own process
// first, then its web process). The bare window runs throughout, on an X server of its own, and is
// measured over the same time as each screen: on a shared machine both meet the same load.
// Prints each screen's figure with its ratio, the area each view repainted a second (counted by
// the draws themselves) and the wake-ups of each window's threads a second (counted by the
// scheduler), neither of which the machine's load moves much, with the threads that woke most by
// name; then `idle_cpu_ratio=<the worst>` and `idle_wakeup_ratio=<the worst>` (goals: at most 2).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/state/state_file.h"
#include "support/elevation.h"
#include "support/fixture_service.h"
#include "support/temp_dir.h"
#include "support/vpn_fixture.h"
#include "support/window_driver.h"
#include "user_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;

struct ProcessInfo {
  pid_t parent = 0;
  std::string name;
};

std::optional<ProcessInfo> read_process(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
    return std::nullopt;
  ProcessInfo info;
  info.name = line.substr(open + 1, close - open - 1);
  info.parent = std::atoi(line.c_str() + close + 4);
  return info;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (auto info = read_process(pid); info && info->parent == parent) found.push_back(pid);
  }
  return found;
}

// The window's processes: the program the driver started (its interface and backend) and its web
// process. The network process, the helper and the engine are left out, as in the bare window.
std::vector<pid_t> window_processes(pid_t driver) {
  std::vector<pid_t> found;
  for (pid_t program : children_of(driver)) {
    found.push_back(program);
    for (pid_t child : children_of(program))
      if (auto info = read_process(child); info && info->name == "WebKitWebProces")
        found.push_back(child);
  }
  return found;
}

// What each thread of `pid` has run, by thread: nanoseconds on a processor (the scheduler's count,
// finer than the clock ticks of /proc/PID/stat, which would round an idle window's 20 ms to
// nothing) and the times it was put on one. Each wake-up costs a switch on top of the work it
// does, and counting them does not depend on the machine's load.
struct ThreadRuns {
  unsigned long long ns = 0;
  unsigned long long runs = 0;
  std::string name;
};
std::map<pid_t, ThreadRuns> thread_runs(pid_t pid) {
  std::map<pid_t, ThreadRuns> threads;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    ThreadRuns counted;
    unsigned long long waited_ns = 0;
    if (in >> counted.ns >> waited_ns >> counted.runs) {
      std::ifstream comm(task.path() / "comm");
      std::getline(comm, counted.name);
      threads[std::atoi(task.path().filename().c_str())] = counted;
    }
  }
  return threads;
}

// Per cent of one core, in all and by process (the program's own first, then its web process), the
// threads' wake-ups a second, and the area the window's view repainted each second (from its
// repaint log).
struct CpuUse {
  double percent = 0;
  std::vector<double> by_process;
  double wakeups_per_second = 0;
  // The wake-ups a second by thread name, the program's own threads and its web process's apart
  // ("web:" before the name): which thread keeps waking says what asks for the work.
  std::map<std::string, double> wakeups_by_thread;
  double repainted_per_second = 0;
  double draws_per_second = 0;
};

// Microseconds on the monotonic clock (steady_clock's here), which the repaint logs' times are on.
long long monotonic_microseconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// The draws and the pixels a repaint log (one "<microseconds> <pixels>" line a draw) counts from
// `from` to `to`.
struct Repaints {
  int draws = 0;
  double pixels = 0;
};
Repaints repainted_between(const fs::path& log, long long from, long long to) {
  std::ifstream in(log);
  Repaints counted;
  long long at = 0;
  double area = 0;
  while (in >> at >> area) {
    if (at < from || at > to) continue;
    ++counted.draws;
    counted.pixels += area;
  }
  return counted;
}

// The idle cost of the windows each of `drivers` started (each writing the repaint log beside it),
// over the same `window` of time: on a shared machine the load changes from one minute to the
// next, and both windows meet the same.
std::vector<CpuUse> idle_cpu_use(const std::vector<pid_t>& drivers,
                                 const std::vector<fs::path>& repaint_logs,
                                 std::chrono::seconds window) {
  std::vector<pid_t> pids;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    for (pid_t pid : window_processes(drivers[i])) {
      pids.push_back(pid);
      owner.push_back(i);
    }
  }
  std::vector<std::map<pid_t, ThreadRuns>> before;
  for (pid_t pid : pids)
    before.push_back(thread_runs(pid));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto end = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::vector<CpuUse> uses(drivers.size());
  std::vector<ThreadRuns> used;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const bool web = i > 0 && owner[i - 1] == owner[i];
    ThreadRuns total;
    for (const auto& [tid, now] : thread_runs(pids[i])) {
      const auto earlier = before[i].find(tid);
      const ThreadRuns from = earlier == before[i].end() ? ThreadRuns{} : earlier->second;
      total.ns += now.ns - from.ns;
      total.runs += now.runs - from.runs;
      uses[owner[i]].wakeups_by_thread[(web ? "web:" : "") + now.name] +=
          static_cast<double>(now.runs - from.runs) / seconds;
    }
    used.push_back(total);
  }
  const double elapsed_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    CpuUse& use = uses[owner[i]];
    use.by_process.push_back(100.0 * static_cast<double>(used[i].ns) / elapsed_ns);
    use.percent += use.by_process.back();
    use.wakeups_per_second += static_cast<double>(used[i].runs) / seconds;
  }
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const Repaints repaints = repainted_between(repaint_logs[i], monotonic_microseconds(start),
                                                monotonic_microseconds(end));
    uses[i].repainted_per_second = repaints.pixels / seconds;
    uses[i].draws_per_second = repaints.draws / seconds;
  }
  return uses;
}

// The threads that woke most, busiest first, with their wake-ups a second.
std::string busiest_threads(const CpuUse& use) {
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [name, rate] : use.wakeups_by_thread)
    if (rate >= 0.5) threads.emplace_back(rate, name);
  std::sort(threads.rbegin(), threads.rend());
  std::string text;
  for (std::size_t i = 0; i < threads.size() && i < 8; ++i) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.0f", text.empty() ? "" : ", ",
                  threads[i].second.c_str(), threads[i].first);
    text += part;
  }
  return text;
}

std::string breakdown(const CpuUse& use) {
  std::string text;
  for (double percent : use.by_process) {
    char part[32];
    std::snprintf(part, sizeof part, "%s%.2f", text.empty() ? "" : " + ", percent);
    text += part;
  }
  return text;
}

// The bare window, running throughout beside the application, on an X server of its own.
struct BareWindow {
  hl::test::VirtualDisplay display;
  hl::test::TempDir home;
  hl::test::WindowSession session{
      display, HL_BARE_WINDOW,
      std::vector<std::string>{
          "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "DBUS_SESSION_BUS_ADDRESS=", "HARROWLYNE_TEST_REPAINT_LOG=" + repaint_log().string()}};

  fs::path repaint_log() const { return home / "repaints"; }
};

void give_to(const fs::path& path, const hl::test::TestUser& user) {
  if (::chown(path.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown failed");
  if (!fs::is_directory(path)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    if (::chown(entry.path().c_str(), user.uid, user.gid) != 0)
      throw std::runtime_error("chown failed");
}

struct Screen {
  const char* name;
  CpuUse use;
  CpuUse bare;  // the bare window's over the same time
};

// The application's four screens, measured in turn: signed in at Home and on the Map, then
// connected at Home and on the Map.
std::vector<Screen> application_screens(const hl::test::VpnFixture& fixture,
                                        const hl::test::Elevation& elevation, BareWindow& bare,
                                        std::chrono::seconds window) {
  std::string error;
  auto service = hl::test::FixtureService::start(fixture, &error);
  if (!service) throw std::runtime_error("the service stand-in did not start: " + error);
  hl::test::TempDir dir;
  const hl::test::TestUser& user = elevation.alice;
  const fs::path home = hl::test::make_user_folder(dir.path(), user, "home");
  for (const char* folder : {"data/harrowlyne", "config", "cache", "runtime"})
    fs::create_directories(home / folder);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  fs::copy_file(std::getenv("HARROWLYNE_TEST_CA_FILE"), home / "service-ca.pem");
  hl::AppState state;
  state.settings.base_url = service->base_url();
  state.settings.ip_check_enabled = true;
  if (!hl::save_app_state(home / "data/harrowlyne/app-state.json", state))
    throw std::runtime_error("could not write the window's state");
  give_to(home, user);
  const fs::path repaint_log = home / "repaints";

  std::vector<Screen> screens = {
      {"home_disconnected", {}, {}},
      {"map_disconnected", {}, {}},
      {"home_connected", {}, {}},
      {"map_connected", {}, {}},
  };
  {
    hl::test::VirtualDisplay display;
    hl::test::WindowSession session(
        display, elevation.exe,
        {"HOME=" + home.string(), "USER=" + user.name, "XDG_DATA_HOME=" + (home / "data").string(),
         "XDG_CONFIG_HOME=" + (home / "config").string(),
         "XDG_CACHE_HOME=" + (home / "cache").string(),
         "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=",
         "HARROWLYNE_TEST_CA_FILE=" + (home / "service-ca.pem").string(),
         "HARROWLYNE_TEST_REPAINT_LOG=" + repaint_log.string()},
        {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
         "--regid=" + std::to_string(user.gid), "--init-groups", "--"});
    hl::test::UserWindow ui(session, display, dir.path() / "shots");
    const auto require = [&](bool shown, const char* what) {
      if (!shown) throw std::runtime_error(std::string("the window did not show ") + what);
    };
    const auto measure = [&](Screen& screen) {
      std::this_thread::sleep_for(kSettle);
      const auto uses = idle_cpu_use({session.driver_pid(), bare.session.driver_pid()},
                                     {repaint_log, bare.repaint_log()}, window);
      screen.use = uses[0];
      screen.bare = uses[1];
    };

    require(ui.shows("Welcome Back", 60s), "the sign-in screen");
    ui.type("input[type=email]", "demo@example.com");
    ui.type("input[type=password]", "demo-password");
    ui.press("Sign In");
    require(ui.shows("All Locations", 30s), "Home");
    require(ui.shows("IP: " + fixture.client_address, 30s), "the public address");
    measure(screens[0]);
    ui.open_tab("Map");
    require(session.wait_for("return !!document.querySelector('.map-pin')", 20s), "the map");
    measure(screens[1]);
    ui.open_tab("Home");
    ui.press("Quick Connect");
    require(ui.shows("Disconnect", 60s), "the tunnel up");
    require(session.wait_for("return !!document.querySelector('.protected-pill')", 60s),
            "the protected address");
    ui.dismiss_toasts();
    measure(screens[2]);
    ui.open_tab("Map");
    require(session.wait_for("return !!document.querySelector('.map-pin.is-connected')", 20s),
            "the connected pin");
    measure(screens[3]);
    ui.open_tab("Home");
    ui.press("Disconnect");
    ui.shows("Quick Connect", 30s);
  }
  // What the window left running as root ends with it.
  for (const pid_t pid : hl::test::root_processes_running(elevation.exe))
    ::kill(pid, SIGKILL);
  for (const pid_t pid : hl::test::engines_of(user))
    ::kill(pid, SIGKILL);
  return screens;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 10);
  std::string reason;
  const auto fixture = hl::test::VpnFixture::from_environment(&reason);
  const auto elevation = fixture ? hl::test::Elevation::from_environment(&reason) : std::nullopt;
  if (!fixture || !elevation) {
    std::printf("idle_cpu_ratio=skipped (%s)\n", reason.c_str());
    return 0;
  }
  try {
    BareWindow bare;
    if (!bare.session.wait_for("return document.readyState === 'complete'", 60s))
      throw std::runtime_error("the bare window did not load its page");
    const std::vector<Screen> screens = application_screens(*fixture, *elevation, bare, window);
    double worst = 0;
    double worst_wakeups = 0;
    for (const Screen& screen : screens) {
      const double ratio = screen.use.percent / screen.bare.percent;
      worst = std::max(worst, ratio);
      worst_wakeups =
          std::max(worst_wakeups, screen.use.wakeups_per_second / screen.bare.wakeups_per_second);
      std::printf(
          "idle_cpu_%s=%.2f%% (%s) bare window %.2f%% (%s) ratio=%.2f; repainted %.1f draws "
          "%.0f px a second, bare window %.1f draws %.0f px; %.0f wake-ups a second, bare window "
          "%.0f\n",
          screen.name, screen.use.percent, breakdown(screen.use).c_str(), screen.bare.percent,
          breakdown(screen.bare).c_str(), ratio, screen.use.draws_per_second,
          screen.use.repainted_per_second, screen.bare.draws_per_second,
          screen.bare.repainted_per_second, screen.use.wakeups_per_second,
          screen.bare.wakeups_per_second);
      std::printf("  wake-ups a second by thread: %s; bare window: %s\n",
                  busiest_threads(screen.use).c_str(), busiest_threads(screen.bare).c_str());
    }
    std::printf("idle_cpu_ratio=%.2f (goal <= 2)\n", worst);
    std::printf("idle_wakeup_ratio=%.2f (goal <= 2)\n", worst_wakeups);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "idle_cpu_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
