// What a user waits for, beside what the engine itself takes, measured in the same run on the
// namespace VPN fixture and interleaved so both see the same machine:
// - connect: start_connection (the connect of connect_vpn: the address before the tunnel, the
//   service's three requests, the helper, the engine, the bookkeeping) until it returns connected,
//   against Debian's engine started directly on the same profile until its success line;
// - disconnect: disconnect_tunnel until it returns, against the directly started engine's SIGTERM
//   until it has exited.
// With --rtt-ms N the client's link to the server and the service gets N ms of added round trip:
// netem when the kernel has it, else a delayed wire of the bench's own.
//
//   scripts/netns-vpn run -- <build>/bench/engine_ratio/engine_ratio_bench [--rtt-ms 50] [--runs
//   12]
//
// Prints each figure beside its reference as median (min) and "connect_ratio=<app/engine>
// (goal <= 1.2)" and "disconnect_ratio=<app/engine> (goal <= 1.5)"; with an added round trip the
// names end in "_rtt<N>". One connect and disconnect of each go first, unmeasured: the process's
// first connect also starts the helper.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "services/connection/connect.h"
#include "services/connection/disconnect.h"
#include "services/openvpn/engine_log.h"
#include "services/tunnel_world.h"
#include "support/engine_timing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using hl::test::Instant;
using hl::test::milliseconds;

Instant now() {
  return std::chrono::steady_clock::now();
}

struct Figures {
  std::vector<double> values;
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  }
  double min() const { return *std::min_element(values.begin(), values.end()); }
};

// Debian's engine on the fixture's profile, as a user would start it by hand: the profile, the
// credentials from a file, a device of its own, its log.
class BareEngine {
 public:
  BareEngine(const hl::test::VpnFixture& fixture, fs::path folder)
      : fixture_(fixture), folder_(std::move(folder)) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "auth") << fixture.user << "\n" << fixture.password << "\n";
    fs::permissions(folder_ / "auth", fs::perms::owner_read | fs::perms::owner_write);
  }

  // From the start to the success line; none when the engine did not get there.
  std::optional<double> start() {
    const fs::path log = folder_ / ("engine-" + std::to_string(++runs_) + ".log");
    const std::vector<std::string> args = {
        "/usr/sbin/openvpn",
        "--config",
        fixture_.profile.string(),
        "--auth-user-pass",
        (folder_ / "auth").string(),
        "--dev",
        "hlbare",
        "--dev-type",
        "tun",
        "--verb",
        "3",
        "--log",
        log.string(),
    };
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const Instant started = now();
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return std::nullopt;
    }
    // The line, seen within half a millisecond of its writing; or the engine's end, or a hang
    // guard.
    while (now() - started < std::chrono::seconds(30)) {
      if (hl::read_openvpn_log(log).find(hl::kOpenVpnSuccessMarker) != std::string::npos) {
        return milliseconds(now() - started);
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(500);
    }
    return std::nullopt;
  }

  // From SIGTERM to the engine's exit.
  std::optional<double> stop() {
    if (pid_ <= 0) return std::nullopt;
    const Instant asked = now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return milliseconds(now() - asked);
  }

  ~BareEngine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  const hl::test::VpnFixture& fixture_;
  fs::path folder_;
  pid_t pid_ = -1;
  int runs_ = 0;
};

// Without netem: a wire of the bench's own between the namespaces, one tun device in each and a
// thread between them that holds every packet from the client for the round trip (netem's delay
// on the client's link does the same). The client's routes to the server and the service, and the
// server's route back to the client, are moved onto it; they go with the devices when it closes.
class DelayedWire {
 public:
  static std::unique_ptr<DelayedWire> open(const hl::test::VpnFixture& fixture,
                                           const std::string& id, int rtt_ms, std::string* why) {
    std::unique_ptr<DelayedWire> wire(new DelayedWire(std::chrono::milliseconds(rtt_ms)));
    const std::string client_end = "hldwc" + id;
    const std::string server_end = "hldws" + id;
    wire->client_ = open_tun(client_end);
    std::thread([&] {
      hl::UniqueFd ns(
          ::open(("/run/netns/" + fixture.server_namespace).c_str(), O_RDONLY | O_CLOEXEC));
      if (ns.valid() && ::setns(ns.get(), CLONE_NEWNET) == 0) wire->server_ = open_tun(server_end);
    }).join();
    if (!wire->client_.valid() || !wire->server_.valid() || !wire->stop_.valid()) {
      *why = "no tun device for a delayed wire: " + std::string(std::strerror(errno));
      return nullptr;
    }
    const std::string in_server = "ip -n " + fixture.server_namespace + " ";
    const std::string via_client = " dev " + client_end + " src " + fixture.client_address;
    for (const std::string& command : {
             "ip link set " + client_end + " up",
             in_server + "link set " + server_end + " up",
             "ip route replace " + fixture.server_address + "/32" + via_client,
             "ip route replace " + fixture.service_address + "/32" + via_client,
             in_server + "route replace " + fixture.client_address + "/32 dev " + server_end +
                 " src " + fixture.server_address,
         }) {
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        *why = "the delayed wire could not be set up: " + command;
        return nullptr;
      }
    }
    wire->carrier_ = std::thread([w = wire.get()] { w->carry(); });
    return wire;
  }

  ~DelayedWire() {
    if (carrier_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_.get(), &one, sizeof one);
      carrier_.join();
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    Clock::time_point due;
    std::vector<char> packet;
  };

  explicit DelayedWire(Clock::duration delay) : delay_(delay), stop_(::eventfd(0, EFD_CLOEXEC)) {}

  static hl::UniqueFd open_tun(const std::string& name) {
    hl::UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (fd.valid() && ::ioctl(fd.get(), TUNSETIFF, &request) != 0) return hl::UniqueFd();
    return fd;
  }

  // From the client: held, then passed on in order when due. From the server: passed on at once.
  void carry() {
    std::deque<Held> held;
    std::vector<char> buffer(65536);
    for (;;) {
      int timeout = -1;
      if (!held.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      pollfd waits[] = {
          {client_.get(), POLLIN, 0}, {server_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(waits, 3, timeout) < 0 && errno != EINTR) return;
      if (waits[2].revents) return;
      if (waits[0].revents & POLLIN) {
        const ssize_t n = ::read(client_.get(), buffer.data(), buffer.size());
        if (n > 0) held.push_back({now() + delay_, {buffer.begin(), buffer.begin() + n}});
      }
      if (waits[1].revents & POLLIN) {
        const ssize_t n = ::read(server_.get(), buffer.data(), buffer.size());
        if (n > 0) (void)!::write(client_.get(), buffer.data(), static_cast<std::size_t>(n));
      }
      while (!held.empty() && held.front().due <= now()) {
        (void)!::write(server_.get(), held.front().packet.data(), held.front().packet.size());
        held.pop_front();
      }
    }
  }

  Clock::duration delay_;
  hl::UniqueFd stop_;
  hl::UniqueFd client_;
  hl::UniqueFd server_;
  std::thread carrier_;
};

// Adds `rtt_ms` of round trip on the client's link (the server and the service both lie behind
// it): netem on its veth when the kernel has it, else the bench's own delayed wire. Says how in
// `how`; none with the reason when neither could be had.
std::optional<std::string> add_round_trip(const hl::test::VpnFixture& fixture, int rtt_ms,
                                          std::unique_ptr<DelayedWire>& wire, std::string* how) {
  const char* id = std::getenv("HL_VPN_ID");
  if (!id) return "the fixture does not name its link (HL_VPN_ID)";
  const std::string command = "tc qdisc replace dev hlvc" + std::string(id) + " root netem delay " +
                              std::to_string(rtt_ms) + "ms 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return "tc could not be run";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out))
    text += buffer;
  if (::pclose(out) == 0) {
    *how = "netem";
    return std::nullopt;
  }
  std::string why;
  wire = DelayedWire::open(fixture, id, rtt_ms, &why);
  if (!wire) return why;
  *how = "a delayed wire of the bench's own (the kernel has no netem)";
  return std::nullopt;
}

void print(const char* what, const Figures& app, const char* reference_name,
           const Figures& reference) {
  std::printf("%s: app %.1f ms (min %.1f) against %s %.1f ms (min %.1f), %zu runs\n", what,
              app.median(), app.min(), reference_name, reference.median(), reference.min(),
              app.values.size());
}

}  // namespace

int main(int argc, char** argv) {
  int rtt_ms = 0;
  int runs = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rtt-ms") == 0) rtt_ms = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string suffix = rtt_ms > 0 ? "_rtt" + std::to_string(rtt_ms) : "";

  std::string reason;
  const auto fixture = hl::test::VpnFixture::from_environment(&reason);
  if (!fixture) {
    std::printf("connect_ratio%s: skipped (%s)\n", suffix.c_str(), reason.c_str());
    return 0;
  }
  auto world = hl::test::TunnelWorld::start(*fixture, HL_HELPER_APP, &reason);
  if (!world) {
    std::printf("connect_ratio%s: skipped (%s)\n", suffix.c_str(), reason.c_str());
    return 0;
  }
  // After the world: its service sets the client's route to it.
  std::unique_ptr<DelayedWire> wire;
  if (rtt_ms > 0) {
    std::string how;
    if (auto missing = add_round_trip(*fixture, rtt_ms, wire, &how)) {
      std::printf("connect_ratio%s, disconnect_ratio%s: skipped, %s\n", suffix.c_str(),
                  suffix.c_str(), missing->c_str());
      return 0;
    }
    std::printf("%d ms of round trip added by %s\n", rtt_ms, how.c_str());
  }
  const hl::AppContext& ctx = world->ctx;
  BareEngine bare(*fixture, world->data.path() / "bare");

  Figures app_connect, engine_connect, app_disconnect, engine_disconnect;
  for (int run = -1; run < runs; ++run) {
    const auto engine_up = bare.start();
    const auto engine_down = bare.stop();

    const Instant asked = now();
    auto up = hl::start_connection(ctx, "de-fra");
    const Instant connected = now();
    if (!up.ok()) {
      std::fprintf(stderr, "the connect failed: %s\n", hl::display_app_error(up.error()).c_str());
      return 1;
    }
    hl::disconnect_tunnel(ctx, false);
    const Instant disconnected = now();

    if (!engine_up || !engine_down) {
      std::fprintf(stderr, "the directly started engine did not connect\n");
      return 1;
    }
    if (run < 0) continue;  // the first of each: the helper's start, warm caches
    app_connect.values.push_back(milliseconds(connected - asked));
    app_disconnect.values.push_back(milliseconds(disconnected - connected));
    engine_connect.values.push_back(*engine_up);
    engine_disconnect.values.push_back(*engine_down);
  }

  print(("connect" + suffix).c_str(), app_connect, "the engine's start to its success line",
        engine_connect);
  print(("disconnect" + suffix).c_str(), app_disconnect, "the engine's SIGTERM to its exit",
        engine_disconnect);
  std::printf("connect_ratio%s=%.2f (goal <= 1.2)\n", suffix.c_str(),
              app_connect.median() / engine_connect.median());
  std::printf("disconnect_ratio%s=%.2f (goal <= 1.5)\n", suffix.c_str(),
              app_disconnect.median() / engine_disconnect.median());
  return 0;
}
