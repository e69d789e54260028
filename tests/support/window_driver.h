#pragma once
// The real window under test: a private X server (Xvfb) and WebKitWebDriver driving the real
// executable, which it starts with "--automation" (test builds only).
//
// Screenshots are taken from the X server, not through the driver: the driver's screenshot waits
// for the page's next paint, which a web view without compositing never makes while it is idle.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hl::test {

// A child process ended (SIGTERM, then SIGKILL) when its owner goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `argv[0]` (a path) with `env` added to this process's environment; in a process group
  // of its own with `own_group`, so that stop_group() reaches what it starts.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool own_group = false);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  pid_t pid() const { return pid_; }
  // The exit code, or -(signal) for a process ended by a signal; none when it has not ended
  // within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop();
  // Ends the child and whatever it started that is still in its group, and waits for them.
  void stop_group();

 private:
  pid_t pid_ = -1;
};

// A private X server on a free display number.
class VirtualDisplay {
 public:
  VirtualDisplay();
  const std::string& name() const { return name_; }  // ":N"

 private:
  ChildProcess server_;
  std::string name_;
};

// One WebKitWebDriver session with the executable at `binary`.
class WindowSession {
 public:
  // `env` is added to the program's environment (DISPLAY is set from `display`). `launcher`, when
  // given, starts the driver (and so the program): a command such as setpriv's that runs the rest
  // of its line as another user.
  WindowSession(const VirtualDisplay& display, const std::filesystem::path& binary,
                const std::vector<std::string>& env, const std::vector<std::string>& launcher = {});
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // The value of a WebDriver command; throws on a transport or WebDriver error.
  nlohmann::json get(const std::string& path);
  nlohmann::json post(const std::string& path, const nlohmann::json& body);

  // Runs `script` in the page with `args`; the value it returns.
  nlohmann::json execute(const std::string& script,
                         const nlohmann::json& args = nlohmann::json::array());
  // Runs `script`, which calls its last argument (`done`) with the value to return.
  nlohmann::json execute_async(const std::string& script,
                               const nlohmann::json& args = nlohmann::json::array());
  // Waits until `script` returns true.
  bool wait_for(const std::string& script, std::chrono::milliseconds timeout);

  // The driver's process: the program it started is its child.
  pid_t driver_pid() const { return driver_.pid(); }

 private:
  nlohmann::json request(const std::string& method, const std::string& path,
                         const nlohmann::json* body);

  ChildProcess driver_;
  int port_ = 0;
  std::string session_;
};

}  // namespace hl::test
