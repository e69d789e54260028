#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/unique_fd.h"
#include "platform/file_contents.h"
#include "platform/linux/resolver_backends.h"
#include "platform/linux/root_owned.h"

namespace hl {
namespace {

constexpr const char* kProgramPlaces[] = {"/usr/sbin/resolvconf", "/sbin/resolvconf"};
constexpr std::size_t kMaxErrorText = 4096;

// The record's name: each kind orders records by name patterns, and these come right after the
// loopback resolvers ("vpn.*" for openresolv, "tun*" for Debian's).
const char* record_name(DnsManager flavour) {
  return flavour == DnsManager::Openresolv ? "vpn.harrowlyne" : "tun.harrowlyne";
}

std::string record_text(const TunnelDns& dns) {
  std::string text;
  for (const ResolverAddress& server : dns.servers)
    text += "nameserver " + server.text() + "\n";
  if (!dns.domains.empty()) {
    text += "search";
    for (const std::string& domain : dns.domains)
      text += " " + domain;
    text += "\n";
  }
  return text;
}

// Whether `fd` became readable (or reached its end) before `deadline`.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

// Runs the program with `args`, `input` on its standard input and a fixed environment, and waits
// for it (killing it after `limit`). Its standard error becomes the failure's text.
Status run_program(const std::filesystem::path& program, std::vector<std::string> args,
                   std::string_view input, std::chrono::milliseconds limit) {
  int in_fds[2];
  int err_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0) return AppError::io("could not make a pipe for resolvconf");
  UniqueFd in_read(in_fds[0]), in_write(in_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return AppError::io("could not make a pipe for resolvconf");
  UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string env_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string env_locale = "LC_ALL=C";
  char* envp[] = {env_path.data(), env_locale.data(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  err_write.reset();
  if (spawned != 0) return AppError::command("could not run " + program.string());
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // The input is a few hundred bytes: it fits the pipe, so writing it whole cannot block; and
  // with our own copy of the reading end still open, a program that ended without reading it
  // cannot turn the write into a SIGPIPE.
  while (!input.empty()) {
    const ssize_t n = ::write(in_write.get(), input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  in_write.reset();
  in_read.reset();

  std::string errors;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool in_time = true;
  while ((in_time = readable_before(err_read.get(), deadline))) {
    char chunk[1024];
    const ssize_t n = ::read(err_read.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    errors.append(chunk, std::min(static_cast<std::size_t>(n),
                                  kMaxErrorText - std::min(kMaxErrorText, errors.size())));
  }
  // The end of its error output is not its end: a program that closes it and goes on is waited
  // for within the same limit.
  if (in_time && ended.valid()) in_time = readable_before(ended.get(), deadline);
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) return AppError::command(program.string() + " did not finish in time");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
    errors.pop_back();
  return AppError::command(program.string() + " failed" + (errors.empty() ? "" : ": " + errors));
}

class ResolvconfBackend final : public ResolverBackend {
 public:
  ResolvconfBackend(DnsManager flavour, std::filesystem::path program,
                    std::chrono::milliseconds limit)
      : flavour_(flavour), program_(std::move(program)), limit_(limit) {}

  DnsManager manager() const override { return flavour_; }

  Status apply(const TunnelLink&, const TunnelDns& dns) override {
    std::vector<std::string> args;
    // openresolv's exclusive record hides every other one from the system's resolver.
    if (dns.exclusive && flavour_ == DnsManager::Openresolv) args.push_back("-x");
    args.push_back("-a");
    args.push_back(record_name(flavour_));
    return run_program(program_, std::move(args), record_text(dns), limit_);
  }

  Status revert(const TunnelLink&) override {
    std::vector<std::string> args;
    if (flavour_ == DnsManager::Openresolv) args.push_back("-f");  // no record is no failure
    args.push_back("-d");
    args.push_back(record_name(flavour_));
    return run_program(program_, std::move(args), "", limit_);
  }

 private:
  DnsManager flavour_;
  std::filesystem::path program_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<ResolverBackend> make_resolvconf_backend(DnsManager flavour,
                                                         std::filesystem::path program,
                                                         std::chrono::milliseconds limit) {
  return std::make_unique<ResolvconfBackend>(flavour, std::move(program), limit);
}

std::optional<ResolvconfProgram> installed_resolvconf() {
  for (const char* place : kProgramPlaces) {
    auto program = root_controlled_file(place);
    // systemd-resolved's stand-in only speaks to systemd-resolved, which is looked at first.
    if (!program || program->filename() == "resolvectl") continue;
    auto text = read_file_contents(*program);
    const bool openresolv = text && text->find("openresolv") != std::string::npos;
    return ResolvconfProgram{*program,
                             openresolv ? DnsManager::Openresolv : DnsManager::DebianResolvconf};
  }
  return std::nullopt;
}

}  // namespace hl
