// fake-service: the service stand-in of the tests as a program. Prints the API base URL it
// listens on, then serves until interrupted.
//
//   fake-service [--host ADDR] [--port N] [--seed FILE] [--tls] [--print-seed]
//                [--stall PATH] [--slow PATH] [--drop PATH]
//
// Without --seed it serves the demo seed (accounts demo@example.com and 2fa@example.com, password
// "demo-password", verification code "123456"). --tls serves HTTPS with a CA made at start; its
// path is printed on a second line, for HARROWLYNE_TEST_CA_FILE. --stall, --slow and --drop (each
// as often as wanted) give a path after "/api/v1" ("*" for all) a bad day from the start; while it
// runs, "POST /_fault" with {"method": "GET", "path": "/ip", "fault": "stall"} switches one ("none"
// lifts it; an empty method stands for every method).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_service.h"

namespace {

int usage() {
  std::cerr << "usage: fake-service [--host ADDR] [--port N] [--seed FILE] [--tls] [--print-seed]\n"
               "                    [--stall PATH] [--slow PATH] [--drop PATH]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  hl::test::FakeServiceOptions options;
  options.seed = hl::test::demo_seed();
  bool tls = false;
  std::vector<std::pair<std::string, hl::test::Fault>> faults;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--host") {
      const char* v = value();
      if (!v) return usage();
      options.host = v;
    } else if (arg == "--port") {
      const char* v = value();
      if (!v) return usage();
      char* end = nullptr;
      long port = std::strtol(v, &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else if (arg == "--seed") {
      const char* v = value();
      if (!v) return usage();
      std::ifstream in(v, std::ios::binary);
      if (!in) {
        std::cerr << "fake-service: cannot read " << v << "\n";
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      if (!hl::test::seed_from_json(text.str(), options.seed, error)) {
        std::cerr << "fake-service: bad seed: " << error << "\n";
        return 1;
      }
    } else if (arg == "--stall" || arg == "--slow" || arg == "--drop") {
      const char* v = value();
      if (!v) return usage();
      faults.emplace_back(v, *hl::test::fault_from_name(arg.substr(2)));
    } else if (arg == "--tls") {
      tls = true;
    } else if (arg == "--print-seed") {
      std::cout << hl::test::seed_to_json(options.seed) << "\n";
      return 0;
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<hl::test::FakeTls> certificates;
  if (tls) {
    certificates = std::make_unique<hl::test::FakeTls>(std::vector<std::string>{options.host});
    if (!certificates->ok()) {
      std::cerr << "fake-service: could not make the test certificates (is openssl installed?)\n";
      return 1;
    }
    options.cert_file = certificates->cert_file();
    options.key_file = certificates->key_file();
  }
  hl::test::FakeService service(options);
  if (!service.running()) {
    std::cerr << "fake-service: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  for (auto& [path, fault] : faults)
    service.set_fault("", std::move(path), fault);
  std::cout << service.base_url() << "\n";
  if (certificates) std::cout << certificates->ca_file() << "\n";
  std::cout.flush();

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  return 0;
}
