/*
 * Starts and stops child processes with posix_spawn and waitpid, runs Xvfb as a private display,
 * and drives the program under test over WebKitWebDriver's HTTP WebDriver protocol. A
 * VirtualDisplay must exist before a WindowSession is made, because the driver gets DISPLAY
 * pointing at it. Each session owns a driver ChildProcess in its own process group and keeps the
 * driver's port and session id. Every command goes through request(), which opens a fresh HTTP
 * client to the loopback port and unwraps the "value" field. On destruction the session is deleted
 * first; the driver's ChildProcess member is stopped afterwards by its own destructor.
 */
#include "support/window_driver.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/exec_image.h"
#include "support/process_end.h"

namespace hl::test {
namespace {

using namespace std::chrono_literals;

// A port nobody listens on right now (the driver binds it a moment later).
int free_port() {
  // Binding port 0 lets the kernel choose an unused loopback port, and getsockname reads back
  // which one it chose. The socket is closed before the driver binds that port, and the session
  // constructor retries up to three times with a new port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port for the web driver");
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, bool own_group) {
  // Spawned, not forked: nothing runs in this process's image between the fork and the exec
  // (exec_image.h).
  const ExecImage image(argv, with_settings(own_environment(), env));
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (own_group) {
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  const int failed =
      ::posix_spawn(&pid_, image.path(), nullptr, &attributes, image.argv(), image.envp());
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number rather than setting errno, which is why strerror is given
  // `failed`.
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(failed));
  }
}

ChildProcess::~ChildProcess() {
  stop();
}

// The moved-from object is left holding -1, so its destructor and stop() do nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process this object held is stopped before it takes over the other's, so no child is
    // left without an owner.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG polls every 20 ms until the deadline. Once the child is reaped, pid_ becomes -1 so
    // that stop() and the destructor skip it. For example, exit(3) gives 3 and SIGKILL gives -9.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  // pid_ is cleared first, so a stop that fails is not tried again by the destructor.
  const pid_t pid = std::exchange(pid_, -1);
  if (!stop_process(pid, 5s)) ADD_FAILURE() << "process " << pid << " runs on after SIGKILL";
}

void ChildProcess::stop_group() {
  if (pid_ <= 0) return;
  const pid_t group = pid_;
  ::kill(-group, SIGKILL);
  // This reaps the driver itself. The loop then waits up to 500 × 20 ms = 10 s, until kill(-group,
  // 0) fails because no member of the group is left.
  wait(5s);
  for (int i = 0; i < 500 && ::kill(-group, 0) == 0; ++i)
    std::this_thread::sleep_for(20ms);
}

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // -displayfd makes Xvfb choose a free display number and write it, followed by a newline, to
  // that descriptor.
  server_ = ChildProcess({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "1280x1024x24", "-nolisten", "tcp"},
                         {});
  ::close(fds[1]);
  std::string number;
  char c;
  // Reads byte by byte up to the newline, so "1\n" gives the name ":1". An empty result means Xvfb
  // ended without reporting a number.
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

WindowSession::WindowSession(const VirtualDisplay& display, const std::filesystem::path& binary,
                             const std::vector<std::string>& env,
                             const std::vector<std::string>& launcher) {
  std::vector<std::string> environment = env;
  environment.push_back("DISPLAY=" + display.name());
  // The program inherits the driver's environment.
  std::string failure;
  // There are up to three attempts, each with a new port and a new driver; the loop ends as soon
  // as a session id is obtained.
  for (int attempt = 0; attempt < 3 && session_.empty(); ++attempt) {
    port_ = free_port();
    std::vector<std::string> command = launcher;
    command.push_back("/usr/bin/WebKitWebDriver");
    command.push_back("--port=" + std::to_string(port_));
    // Assigning a new ChildProcess stops the previous attempt's driver through move assignment.
    driver_ = ChildProcess(command, environment, /*own_group=*/true);
    // Polls /status for up to 100 × 20 ms = 2 s. If the driver never answers, the session request
    // below fails and the attempt is retried.
    for (int i = 0; i < 100; ++i) {
      httplib::Client probe("127.0.0.1", port_);
      if (probe.Get("/status")) break;
      std::this_thread::sleep_for(20ms);
    }
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions",
             {{"binary", binary.string()}, {"args", {"--automation"}}}}}}}}};
    try {
      // post() sends "/session" without a session prefix. A reply that lacks a string sessionId
      // throws from get<std::string>() and counts as a failed attempt.
      session_ = post("/session", capabilities)["sessionId"].get<std::string>();
    } catch (const std::exception& e) {
      failure = e.what();
      // The program this attempt started goes with it: left running, it would keep its data
      // folder from the next attempt's.
      driver_.stop_group();
    }
  }
  if (session_.empty()) throw std::runtime_error("the web driver opened no session: " + failure);
}

WindowSession::~WindowSession() {
  try {
    // Errors are swallowed so that a dead driver cannot throw from the destructor.
    if (!session_.empty()) request("DELETE", "/session/" + session_, nullptr);
  } catch (const std::exception&) {
  }
}

nlohmann::json WindowSession::request(const std::string& method, const std::string& path,
                                      const nlohmann::json* body) {
  // A new client is made for each request; the long read timeout applies only to creating the
  // session.
  httplib::Client client("127.0.0.1", port_);
  // A hang guard: the new session waits for the program to start and connect, which on a loaded
  // machine (and with the helper being approved at start-up) takes longest.
  client.set_read_timeout(path == "/session" ? 180 : 60, 0);
  // Any method other than GET or DELETE is sent as POST, which dereferences body, so POST callers
  // must pass one.
  httplib::Result result = method == "GET" ? client.Get(path)
                           : method == "DELETE"
                               ? client.Delete(path)
                               : client.Post(path, body->dump(), "application/json");
  if (!result) throw std::runtime_error("web driver unreachable: " + method + " " + path);
  // Parsing without exceptions turns malformed text into a discarded value, so both a non-200
  // status and a reply that is not an object throw with the raw body.
  auto answer = nlohmann::json::parse(result->body, nullptr, false);
  if (result->status != 200 || !answer.is_object())
    throw std::runtime_error("web driver: " + method + " " + path + ": " + result->body);
  return answer["value"];
}

nlohmann::json WindowSession::get(const std::string& path) {
  return request("GET", "/session/" + session_ + path, nullptr);
}

nlohmann::json WindowSession::post(const std::string& path, const nlohmann::json& body) {
  // Only session creation goes to "/session"; every other path is nested under the current session
  // id.
  const std::string full = path == "/session" ? path : "/session/" + session_ + path;
  return request("POST", full, &body);
}

nlohmann::json WindowSession::execute(const std::string& script, const nlohmann::json& args) {
  return post("/execute/sync", {{"script", script}, {"args", args}});
}

nlohmann::json WindowSession::execute_async(const std::string& script, const nlohmann::json& args) {
  return post("/execute/async", {{"script", script}, {"args", args}});
}

bool WindowSession::wait_for(const std::string& script, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The result is compared with JSON true, so values such as 1 or "yes" do not count. A 5 s
    // timeout makes at most 100 checks, 50 ms apart plus each request's own time.
    if (execute(script) == true) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace hl::test
