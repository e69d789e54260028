#include <dirent.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "core/unique_fd.h"
#include "platform/tunnel_device.h"

namespace hl {
namespace {

constexpr const char* kDeviceName = "Harrowlyne";
std::atomic<bool> g_held{false};

// Attaches to (creating if needed) the TUN device: held until `fd` is closed. 0, or the errno
// (EBUSY while an engine holds it, EINVAL for a link of that name that is no TUN device).
int attach_tun(int fd) {
  if (fd < 0) return errno;
  ifreq request{};
  std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  return ::ioctl(fd, TUNSETIFF, &request) == 0 ? 0 : errno;
}

// Attaches to (creating if needed) the TUN device and marks it persistent. 0, or the errno.
int attach_persistent_tun() {
  const UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (const int error = attach_tun(fd.get()); error != 0) return error;
  return ::ioctl(fd.get(), TUNSETPERSIST, 1) == 0 ? 0 : errno;
}

// Removes the network link with this index through rtnetlink. 0, or the errno.
int delete_link(unsigned index) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = RTM_DELLINK;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  message.header.nlmsg_seq = 1;
  message.info.ifi_family = AF_UNSPEC;
  message.info.ifi_index = static_cast<int>(index);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = 0;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    result = errno;
  } else {
    alignas(nlmsghdr) char reply[4096];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    if (n < 0) {
      result = errno;
    } else {
      const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
      if (NLMSG_OK(header, static_cast<unsigned>(n)) && header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        result = -error->error;
      }
    }
  }
  ::close(fd);
  return result;
}

// Whether the process has the device open and attached: an open TUN device (the character device
// 10:200, under whatever name it was opened), and the driver's own note of the device it is
// attached to.
bool holds_tunnel_device(std::uint32_t pid) {
  const std::string process = "/proc/" + std::to_string(pid);
  const UniqueFd descriptors(::open((process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptors.valid()) return false;
  DIR* listing = ::fdopendir(::dup(descriptors.get()));
  if (listing == nullptr) return false;
  bool held = false;
  while (!held) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    struct stat target {};
    if (::fstatat(descriptors.get(), entry->d_name, &target, 0) != 0 || !S_ISCHR(target.st_mode) ||
        target.st_rdev != makedev(10, 200)) {
      continue;
    }
    const UniqueFd info(
        ::open((process + "/fdinfo/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t n = info.valid() ? ::read(info.get(), text, sizeof text) : -1;
    held =
        n > 0 && std::string_view(text, static_cast<std::size_t>(n))
                         .find("\niff:\t" + std::string(kDeviceName) + "\n") != std::string::npos;
  }
  ::closedir(listing);
  return held;
}

AppError creation_failed(int error) {
  return AppError::command("could not create the Harrowlyne tunnel adapter (error " +
                           std::to_string(error) +
                           "). Check that the Harrowlyne engine is installed and try again.");
}

}  // namespace

Status ensure_tunnel_adapter() {
  // Made (or found) once: later calls reuse it without touching the driver, also while an engine
  // holds it.
  if (g_held) return {};
  int error = attach_persistent_tun();
  // EBUSY: a TUN device of that name exists and an engine is attached to it.
  if (error == EINVAL) {
    // A link of that name that is no TUN device (or a TAP device) is a leftover: replace it.
    if (const unsigned index = ::if_nametoindex(kDeviceName); index != 0) {
      const int removed = delete_link(index);
      if (removed != 0) return creation_failed(removed);
      error = attach_persistent_tun();
    }
  }
  if (error != 0 && error != EBUSY) return creation_failed(error);
  g_held = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (::if_nametoindex(kDeviceName) != 0) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return AppError::command("the Harrowlyne adapter did not appear. Try connecting again.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool tunnel_adapter_held() {
  return g_held;
}

bool tunnel_device_in_use() {
  // The driver's answer, not the carrier: a device that is down shows none, held or not.
  if (::if_nametoindex(kDeviceName) == 0) return false;
  const UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  return attach_tun(tun.get()) == EBUSY;
}

bool tunnel_device_up_in(std::uint32_t pid) {
  if (!holds_tunnel_device(pid)) return false;
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
  return control.valid() && ::ioctl(control.get(), SIOCGIFFLAGS, &request) == 0 &&
         (request.ifr_flags & IFF_UP) != 0;
}

bool tunnel_device_held_for_long() {
  // The spacings double from 1 ms, so that a moment's hold costs about as long as it lasts, and
  // the last ask comes at the limit.
  auto spacing = std::chrono::milliseconds(1);
  for (auto waited = std::chrono::milliseconds(0);; waited += spacing, spacing *= 2) {
    if (!tunnel_device_in_use()) return false;
    if (waited >= kDeviceMomentLimit) return true;
    std::this_thread::sleep_for(spacing);
  }
}

void take_idle_tunnel_down() {
  // Attaching would make a device of that name (gone again at the close) where there is none.
  if (::if_nametoindex(kDeviceName) == 0) return;
  const UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (attach_tun(tun.get()) != 0) return;  // an engine holds it, or it is no TUN device
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control.valid()) return;
  ifreq request{};
  std::strncpy(request.ifr_name, kDeviceName, IFNAMSIZ - 1);
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    ::ioctl(control.get(), SIOCSIFFLAGS, &request);
  }
  // A down device keeps its IPv4 addresses, and with each a local route that has the machine
  // answer for the tunnel's address on every link. Setting 0.0.0.0 removes one address of the
  // device's label; the bound only guards against a kernel that would not.
  for (int left = 64; left > 0; --left) {
    ifreq address{};
    std::strncpy(address.ifr_name, kDeviceName, IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFADDR, &address) != 0) break;
    auto* any = reinterpret_cast<sockaddr_in*>(&address.ifr_addr);
    any->sin_family = AF_INET;
    any->sin_addr.s_addr = INADDR_ANY;
    if (::ioctl(control.get(), SIOCSIFADDR, &address) != 0) break;
  }
}

}  // namespace hl
