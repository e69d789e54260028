#pragma once
// The helper's two wire records. The client writes one Request line, the helper answers with one
// Response line, strictly alternating (see pipe_connection.h for the framing).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/schema.h"
#include "core/result.h"

namespace hl::ipc {

struct Request {
  std::string
      program;  // "openvpn", or a verb of the helper ("__ping", "__kill", "__create-device")
  std::vector<std::string> args;
  bool detach = false;  // a program only: answer at once instead of waiting for it
  friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
  std::int32_t code = 0;
  std::string out;  // "stdout" on the wire
  std::string err;  // "stderr" on the wire
  friend bool operator==(const Response&, const Response&) = default;
};

// Reply codes.
inline constexpr std::int32_t kCodeOk = 0;
inline constexpr std::int32_t kCodeVerbFailed = 1;
inline constexpr std::int32_t kCodeMalformed = 125;
inline constexpr std::int32_t kCodeRefused = 126;
inline constexpr std::int32_t kCodeNotStarted = 127;
inline constexpr std::int32_t kCodeWaitFailed = -1;

// Compact JSON, keys in declared order, no line feed.
std::string encode_request(const Request& request);
std::string encode_response(const Response& response);

// Read from one received line; white space around the record is trimmed first. A failure is a
// `decode` AppError whose text is the JSON reader's description of the fault (which the helper puts
// after "malformed request: " and the client after "unexpected helper reply: ").
Result<Request> decode_request(std::string_view line);
Result<Response> decode_response(std::string_view line);

// What a detached engine start answers in "stdout": the engine's PID on the first line and the run
// folder holding its log, PID and status files on the second.
struct DetachedStart {
  std::uint32_t pid = 0;
  std::string run_folder;
  friend bool operator==(const DetachedStart&, const DetachedStart&) = default;
};
std::string format_detached_start(const DetachedStart& start);
std::optional<DetachedStart> parse_detached_start(std::string_view out);

}  // namespace hl::ipc

template <>
struct hl::json::Schema<hl::ipc::Request> {
  static constexpr std::string_view name = "struct Request";
  static constexpr auto fields =
      std::make_tuple(hl::json::required("program", &hl::ipc::Request::program),
                      hl::json::required("args", &hl::ipc::Request::args),
                      hl::json::defaulted("detach", &hl::ipc::Request::detach));
};

template <>
struct hl::json::Schema<hl::ipc::Response> {
  static constexpr std::string_view name = "struct Response";
  static constexpr auto fields =
      std::make_tuple(hl::json::required("code", &hl::ipc::Response::code),
                      hl::json::required("stdout", &hl::ipc::Response::out),
                      hl::json::required("stderr", &hl::ipc::Response::err));
};
