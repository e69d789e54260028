#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/unique_fd.h"
#include "privileged/helper_user.h"
#include "privileged/ipc/helper_transport.h"
#include "privileged/linux/run_root.h"

namespace hl::ipc {
namespace {

// An endpoint is made and moved into place within moments; one still "making" after this is a
// helper's that ended half way.
constexpr long kStaleMakingSeconds = 60;

std::string error_text(std::string_view what, int error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

bool socket_address(std::string_view pipe_name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path(kHelperRunRoot);
  path += '/';
  path += pipe_name;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

class UnixSocketEndpoint final : public HelperEndpoint {
 public:
  UnixSocketEndpoint(UniqueFd listener, UniqueFd run_root, std::string name, HelperUser user,
                     pid_t parent, UniqueFd parent_end)
      : listener_(std::move(listener)),
        run_root_(std::move(run_root)),
        name_(std::move(name)),
        user_(user),
        parent_(parent),
        parent_end_(std::move(parent_end)) {}
  ~UnixSocketEndpoint() override { stop_listening(); }

  Result<PipeConnection> accept_client(std::chrono::milliseconds limit) override {
    if (!listener_.valid()) return AppError::io(error_text("could not accept the app", EBADF));
    // The parent's end is watched here, and the client's channel afterwards: an ordinary user's
    // client cannot signal a root helper, its parent-death signal included.
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {parent_end_.get(), POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return no_client_within(limit);
      const int ready =
          ::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
      if (ready < 0 && errno != EINTR) {
        return AppError::io(error_text("could not accept the app", errno));
      }
      if (ready <= 0) continue;
      if (watched[1].revents != 0) return AppError::io("the app that started the helper has ended");
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Blocking again: the framing polls before it reads.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return PipeConnection(fd);
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return AppError::io(error_text("could not accept the app", errno));
    }
  }

  bool client_is_same_user(const PipeConnection& connection) const override {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof peer) {
      return false;
    }
    return peer.uid == static_cast<uid_t>(user_.uid) && peer.pid == parent_ && parent_ > 1;
  }

  void stop_listening() override {
    if (!listener_.valid()) return;
    listener_.reset();
    ::unlinkat(run_root_.get(), name_.c_str(), 0);
  }

 private:
  UniqueFd listener_;
  UniqueFd run_root_;
  std::string name_;
  HelperUser user_;
  pid_t parent_;
  UniqueFd parent_end_;  // a pidfd of the parent: readable once it has ended
};

// True when nothing listens on the socket `name` of the run root: a connect is refused.
bool nobody_listens(const std::string& name) {
  sockaddr_un address{};
  if (!socket_address(name, address)) return false;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
         errno == ECONNREFUSED;
}

// Endpoints whose helper is gone (killed before its client came, say) stay behind as sockets
// nobody listens on; they go at the next helper's start. One still being made is taken only once
// it is far older than making one takes. Nothing else in the folder is touched.
void sweep_stale_endpoints(int run_root) {
  const int listing = ::openat(run_root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    const bool making = name.ends_with(kHelperPipeMakingSuffix);
    if (making) name.remove_suffix(kHelperPipeMakingSuffix.size());
    if (!is_helper_pipe_name(name)) continue;
    struct stat st {};
    if (::fstatat(run_root, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    const bool old = ::time(nullptr) - st.st_mtime > kStaleMakingSeconds;
    if (making ? old : nobody_listens(entry->d_name)) stale.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  for (const std::string& name : stale)
    ::unlinkat(run_root, name.c_str(), 0);
}

}  // namespace

std::string new_helper_pipe_name() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
    // EINTR only: getrandom without GRND_NONBLOCK waits for the pool instead of failing.
  }
  return format_helper_pipe_name(bytes);
}

std::string helper_endpoint_argument() {
  return std::string(kHelperNamesItsEndpoint);
}

Result<std::unique_ptr<HelperEndpoint>> new_helper_endpoint(std::string_view pipe_name) {
  // A name from the command line is one every user can read there, and take first.
  if (pipe_name != kHelperNamesItsEndpoint) {
    return AppError::io("the helper names its endpoint itself: its last argument must be " +
                        std::string(kHelperNamesItsEndpoint));
  }
  HL_TRY(const HelperUser user, helper_user());
  // Through syscall(): Debian's glibc 2.36 declares pidfd_open without C linkage for C++.
  const pid_t parent = ::getppid();
  UniqueFd parent_end(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0U)));
  // Read again once it is pinned: a parent that ended before leaves the helper to another process.
  if (parent <= 1 || !parent_end.valid() || ::getppid() != parent) {
    return AppError::io("the app that started the helper has ended");
  }
  HL_TRY(UniqueFd run_root, open_helper_run_root());
  sweep_stale_endpoints(run_root.get());

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return AppError::io(error_text("could not create the helper endpoint", errno));
  // Made under a name of its own first and moved into place once it is the user's and listening:
  // a client never meets it at its name still root's (it would be refused for good) or not yet
  // accepting.
  std::string name = new_helper_pipe_name();
  const std::string making = name + std::string(kHelperPipeMakingSuffix);
  sockaddr_un making_address{};
  socket_address(making, making_address);
  ::unlinkat(run_root.get(), making.c_str(), 0);
  const auto failed = [&](int error) {
    ::unlinkat(run_root.get(), making.c_str(), 0);
    return AppError::io(error_text("could not create the helper endpoint", error));
  };
  // Born private: nobody but root can connect before the owner is set below.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&making_address),
                           sizeof making_address);
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0)
    return AppError::io(error_text("could not create the helper endpoint", bind_error));
  if (::fchownat(run_root.get(), making.c_str(), static_cast<uid_t>(user.uid),
                 static_cast<gid_t>(user.gid), AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fchmodat(run_root.get(), making.c_str(), 0600, 0) != 0 ||
      ::listen(listener.get(), 1) != 0) {
    return failed(errno);
  }
  // Only root makes names here, each fresh from the random source: one taken already is another
  // helper's that drew the same, and the next draw is free.
  for (;;) {
    if (::renameat2(run_root.get(), making.c_str(), run_root.get(), name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      break;
    }
    if (errno != EEXIST) return failed(errno);
    name = new_helper_pipe_name();
  }
  auto endpoint = std::make_unique<UnixSocketEndpoint>(std::move(listener), std::move(run_root),
                                                       name, user, parent, std::move(parent_end));
  // Told on the standard output, which the client that started the helper handed it; after that
  // nothing else of the helper's (nor of an engine it starts) reaches the client there.
  const std::string told = name + "\n";
  if (::write(STDOUT_FILENO, told.data(), told.size()) != static_cast<ssize_t>(told.size())) {
    return AppError::io(error_text("could not tell the app the helper endpoint", errno));
  }
  if (UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC)); null_device.valid()) {
    ::dup2(null_device.get(), STDOUT_FILENO);
  }
  return std::unique_ptr<HelperEndpoint>(std::move(endpoint));
}

bool helper_is_root_process(const PipeConnection& connection, long pid) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // What the system recorded when the endpoint began listening, not what the other end claims.
  return ::getsockopt(connection.handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof peer && peer.uid == 0 && pid > 1 && peer.pid == pid;
}

Result<PipeConnection> connect_helper_pipe(std::string_view pipe_name, bool* retryable) {
  if (retryable) *retryable = false;
  sockaddr_un address{};
  if (!is_helper_pipe_name(pipe_name) || !socket_address(pipe_name, address)) {
    return AppError::io(error_text("could not reach the helper", EINVAL));
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return AppError::io(error_text("could not reach the helper", errno));
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return PipeConnection(fd.release());
    }
    if (errno == EINTR) continue;
    const int error = errno;
    // Not made yet, not listening yet, its one place in the queue taken, or (from a helper older
    // than the one-step endpoint) not yet handed to the user: try again later.
    if (retryable) {
      *retryable = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EACCES;
    }
    return AppError::io(error_text("could not reach the helper", error));
  }
}

}  // namespace hl::ipc
