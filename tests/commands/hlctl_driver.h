#pragma once
// Runs the real `hlctl` binary with pipes on its three standard streams, sends it one request line
// at a time and reads its one reply line.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace hl::test {

class Hlctl {
 public:
  // hlctl started through other programs: `command` is the whole command line, the first
  // program's absolute path first.
  struct Launched {
    std::vector<std::string> command;
  };

  explicit Hlctl(std::vector<std::string> args) : Hlctl(Launched{with_exe(std::move(args))}) {}
  explicit Hlctl(Launched launched) {
    std::vector<std::string>& args = launched.command;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    errors_ = err[0];
  }
  ~Hlctl() { finish(); }
  Hlctl(const Hlctl&) = delete;
  Hlctl& operator=(const Hlctl&) = delete;

  // Writes one line and reads the reply line; an empty text when hlctl ended.
  std::string send_line(const std::string& line) {
    if (to_ == nullptr || from_ == nullptr) return {};
    std::fputs(line.c_str(), to_);
    std::fputc('\n', to_);
    std::fflush(to_);
    char* reply = nullptr;
    std::size_t size = 0;
    ssize_t got = getline(&reply, &size, from_);
    std::string text = got > 0 ? std::string(reply, static_cast<std::size_t>(got)) : std::string();
    std::free(reply);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // send_line, or none when no reply came within `limit`; hlctl is then killed.
  std::optional<std::string> send_line_within(const std::string& line,
                                              std::chrono::milliseconds limit) {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    bool killed = false;
    std::thread guard([&] {
      std::unique_lock hold(mutex);
      if (cv.wait_for(hold, limit, [&] { return answered; })) return;
      killed = true;
      if (pid_ > 0) ::kill(pid_, SIGKILL);
    });
    std::string reply = send_line(line);
    {
      std::lock_guard hold(mutex);
      answered = true;
    }
    cv.notify_all();
    guard.join();
    if (killed) return std::nullopt;
    return reply;
  }

  nlohmann::json send(const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object()) {
    return nlohmann::json::parse(
        send_line(nlohmann::json{{"command", command}, {"args", args}}.dump()));
  }

  // Writes one request without waiting for its reply.
  void post(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    if (to_ == nullptr) return;
    std::fputs((nlohmann::json{{"command", command}, {"args", args}}.dump() + "\n").c_str(), to_);
    std::fflush(to_);
  }

  // Ends it at once, as a crash or a user's kill would, whatever it is doing.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    finish();
  }

  // Closes its input, waits for it to end and returns its exit status; what it wrote to standard
  // error is in `stderr_text()`.
  int finish() {
    if (pid_ <= 0) return exit_status_;
    if (to_ != nullptr) std::fclose(to_);
    to_ = nullptr;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(errors_, buffer, sizeof buffer)) > 0)
      stderr_.append(buffer, static_cast<std::size_t>(got));
    close(errors_);
    if (from_ != nullptr) std::fclose(from_);
    from_ = nullptr;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }
  const std::string& stderr_text() const { return stderr_; }
  pid_t pid() const { return pid_; }

 private:
  static std::vector<std::string> with_exe(std::vector<std::string> args) {
    args.insert(args.begin(), HL_HLCTL_EXE);
    return args;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int errors_ = -1;
  std::string stderr_;
  int exit_status_ = -1;
};

}  // namespace hl::test
