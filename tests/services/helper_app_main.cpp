// The application binary as the engine tests see it: its helper mode, and the client's engine
// control driven line by line, so that a test can run the client as an ordinary user.
//   services_helper_app --privileged-helper <folder> <ignored> <name>
//   services_helper_app --client <working folder>
// The client reads one command per line and answers each with one line:
//   connect <profile file> <user> <password> [protected]
//                                              "ok <interface>" or "error <code>: <message>";
//                                              "protected" turns DNS leak protection on
//   stop                                       "stopped"
//   connected                                  "yes" or "no"
//   ping                                       "ok" or "error <code>: <message>"
//   waited <args...>                           a waited "openvpn" run: "code <n>", with the first
//                                              line of what the helper said when n is not 0, or
//                                              "error ..."
//   start <args...>                            a detached "openvpn" start, the same answer
//   kill <pid>                                 a forced stop: "ok" or "error <code>: <message>"
//   dns                                        the components report's "dns" row: "ok <label>"
//                                              or "not <label>"
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/file_contents.h"
#include "platform/vpn_components.h"
#include "privileged/engine_checks.h"
#include "privileged/helper_process.h"
#include "privileged/privileged_requests.h"
#include "services/openvpn/engine_control.h"

namespace {

std::string failure(const hl::AppError& error) {
  return "error " + std::string(hl::error_code(error.kind())) + ": " + hl::display_app_error(error);
}

int drive_client(const std::filesystem::path& working) {
  hl::set_config_directory(working);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string answer;
    if (command == "connect") {
      std::string profile_path, user, password, protection;
      words >> profile_path >> user >> password >> protection;
      const auto profile = hl::read_file_contents(profile_path);
      auto up = hl::openvpn_connect(
          {working, profile.value_or(""), user, password, protection == "protected"});
      answer = up.ok() ? "ok " + *up : failure(up.error());
    } else if (command == "stop") {
      hl::openvpn_stop(working);
      answer = "stopped";
    } else if (command == "connected") {
      answer = hl::openvpn_is_connected(working) ? "yes" : "no";
    } else if (command == "ping") {
      auto ready = hl::ensure_helper_ready();
      answer = ready.ok() ? "ok" : failure(ready.error());
    } else if (command == "kill") {
      std::uint32_t pid = 0;
      words >> pid;
      auto killed = hl::kill_process_privileged(pid, true);
      answer = killed.ok() ? "ok" : failure(killed.error());
    } else if (command == "dns") {
      const hl::DependencyCheck row = hl::list_vpn_components().back();
      answer = (row.ok ? "ok " : "not ") + row.label;
    } else if (command == "waited" || command == "start") {
      std::vector<std::string> args;
      for (std::string arg; words >> arg;)
        args.push_back(arg);
      auto reply = hl::helper_request("openvpn", args, command == "start");
      answer = reply.ok() ? "code " + std::to_string(reply->code) : failure(reply.error());
      // What a refusal or failure says, on the same line.
      if (reply.ok() && reply->code != 0 && !reply->err.empty()) {
        answer += " " + reply->err.substr(0, reply->err.find('\n'));
      }
    } else {
      answer = "unknown command";
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--client") return drive_client(argv[2]);
  if (argc != 5 || std::string_view(argv[1]) != "--privileged-helper") {
    std::fprintf(stderr,
                 "usage: %s --privileged-helper <folder> <ignored> <name> | --client <folder>\n",
                 argv[0]);
    return 64;
  }
  return hl::run_privileged_helper(argv[2], argv[3], argv[4]);
}
