/*
 * Turns the helper's Request and Response records into single compact JSON lines and back, through
 * the records' JSON schemas, and writes and reads the two-line answer of a detached engine start.
 */
#include "privileged/ipc/wire.h"

#include <charconv>

#include "core/json/json.h"
#include "core/text.h"

namespace hl::ipc {

std::string encode_request(const Request& request) {
  return json::to_string(request);
}

std::string encode_response(const Response& response) {
  return json::to_string(response);
}

Result<Request> decode_request(std::string_view line) {
  Request request;
  json::JsonError error;
  if (!json::parse_into(trim_unicode(line), request, error))
    return AppError::decode(error.to_string());
  return request;
}

Result<Response> decode_response(std::string_view line) {
  Response response;
  json::JsonError error;
  if (!json::parse_into(trim_unicode(line), response, error)) {
    return AppError::decode(error.to_string());
  }
  return response;
}

std::string format_detached_start(const DetachedStart& start) {
  return std::to_string(start.pid) + "\n" + start.run_folder + "\n";
}

std::optional<DetachedStart> parse_detached_start(std::string_view out) {
  const auto first = out.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = out.substr(0, first);
  std::string_view rest = out.substr(first + 1);
  // Only the last line feed is dropped: "42\nfolder\n" leaves "folder", while a second line feed
  // would stay in the folder text and be rejected below.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  DetachedStart start;
  const auto [end, ec] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), start.pid);
  // A PID of 0, any text after the PID's digits, or an empty folder line (as in "42\n\n") gives
  // none.
  if (pid_text.empty() || ec != std::errc() || end != pid_text.data() + pid_text.size() ||
      start.pid == 0 || rest.empty() || rest.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  start.run_folder = std::string(rest);
  return start;
}

}  // namespace hl::ipc
