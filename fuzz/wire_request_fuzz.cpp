// The helper's side of its channel, as root reads it: bytes from the client (who is not trusted)
// cut into lines by the line reader, each decoded as a request, and an engine request's arguments
// checked and turned into the engine's command line. Besides the sanitizers' faults: every record
// written reads back as itself, and a checked command line keeps every path in the helper's folder.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/text.h"
#include "fuzz_check.h"
#include "privileged/engine_checks.h"
#include "privileged/ipc/pipe_connection.h"
#include "privileged/ipc/wire.h"

namespace {

// The engine's working folder as the helper is given it; a fixed place, so that inputs can name
// files in it.
const std::filesystem::path& config_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = "/tmp/harrowlyne-fuzz/vpn";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

void check_engine_request(const hl::ipc::Request& request) {
  if (request.program != "openvpn") return;
  auto checked = hl::check_engine_arguments(request.args, config_folder());
  auto* arguments = std::get_if<hl::EngineArguments>(&checked);
  if (arguments == nullptr) return;
  const std::filesystem::path run_folder = "/run/harrowlyne/engine";
  const hl::ProfileFacts facts;
  const auto line = hl::engine_command_line(*arguments, run_folder, "user\npassword\n", facts);
  (void)hl::engine_pull_rules(*arguments, facts);
  // Files are the helper's own, whatever the request named.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == "--config" || line[i] == "--log" || line[i] == "--writepid") {
      HL_FUZZ_CHECK(std::filesystem::path(line[i + 1]).parent_path() == run_folder);
    }
  }
}

void check_line(const std::string& line) {
  if (hl::trim_unicode(line).empty()) return;
  auto request = hl::ipc::decode_request(line);
  if (request.ok()) {
    auto again = hl::ipc::decode_request(hl::ipc::encode_request(*request));
    HL_FUZZ_CHECK(again.ok() && *again == *request);
    check_engine_request(*request);
  }
  // The client reads the helper's replies with the same reader.
  auto response = hl::ipc::decode_response(line);
  if (response.ok()) {
    auto again = hl::ipc::decode_response(hl::ipc::encode_response(*response));
    HL_FUZZ_CHECK(again.ok() && *again == *response);
  }
  if (auto start = hl::ipc::parse_detached_start(line + "\n")) {
    HL_FUZZ_CHECK(hl::ipc::parse_detached_start(hl::ipc::format_detached_start(*start)) == start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input must fit the socket's buffer: it is written before anything is read.
  if (size > 65536) return 0;
  int ends[2];
  HL_FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  HL_FUZZ_CHECK(write(ends[1], data, size) == static_cast<ssize_t>(size));
  close(ends[1]);
  hl::ipc::PipeConnection connection(ends[0]);
  for (;;) {
    auto line = hl::ipc::read_pipe_line(connection, std::chrono::seconds(10));
    HL_FUZZ_CHECK(line.ok());
    if (!*line) break;
    check_line(**line);
  }
  return 0;
}
