/*
 * Turns the engine's log lines into tunnel events, either over a whole text or incrementally
 * through EngineLogFollower. The follower reads on from a kept offset and hands each line to
 * take_line, which updates the last event and the text since the last tunnel-up.
 */
#include "services/openvpn/tunnel_events.h"

#include <system_error>

#include "core/text.h"
#include "platform/engine_log_line.h"

namespace hl {
namespace {

TunnelEvent event_of(std::string_view line) {
  const auto message = engine_log_message(line);
  if (!message) return TunnelEvent::None;
  // Up is tested before restart, so a line matching both counts as up.
  if (announces_tunnel_up(*message)) return TunnelEvent::Up;
  if (announces_restart(*message)) return TunnelEvent::Restart;
  return TunnelEvent::None;
}

}  // namespace

TunnelEvent last_tunnel_event(std::string_view log_text) {
  TunnelEvent last = TunnelEvent::None;
  while (!log_text.empty()) {
    const std::size_t end = log_text.find('\n');
    // A final line without a newline is still examined; the loop then stops.
    if (const TunnelEvent event = event_of(log_text.substr(0, end)); event != TunnelEvent::None) {
      last = event;
    }
    if (end == std::string_view::npos) break;
    log_text.remove_prefix(end + 1);
  }
  return last;
}

void EngineLogFollower::restart() {
  file_.close();
  file_.clear();
  offset_ = 0;
  lines_.reset();
  last_ = TunnelEvent::None;
  since_up_.clear();
}

void EngineLogFollower::take_line(std::string_view line) {
  const TunnelEvent event = event_of(line);
  if (event == TunnelEvent::Up) {
    since_up_.clear();
  } else {
    since_up_ += decode_utf8_lossy(line);
    since_up_ += '\n';
    // E.g. at 16400 bytes the search starts at byte 16, and everything up to and including the
    // first newline from there goes; with no newline after that point, the whole text is dropped.
    if (since_up_.size() > kSinceUpLimit) {
      // Whole lines only: the oldest go.
      const std::size_t cut = since_up_.find('\n', since_up_.size() - kSinceUpLimit);
      since_up_.erase(0, cut == std::string::npos ? since_up_.size() : cut + 1);
    }
  }
  if (event != TunnelEvent::None) last_ = event;
}

void EngineLogFollower::advance(const std::filesystem::path& log) {
  if (file_.is_open()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    // Emptied and written anew: what follows is a new log.
    if (!ec && size < offset_) restart();
  }
  if (!file_.is_open()) {
    file_.open(log, std::ios::binary);
    if (!file_.is_open()) return;
  }
  // Clears the end-of-file state left by the previous call, without which no further read would
  // return anything.
  file_.clear();
  char chunk[16384];
  for (;;) {
    file_.read(chunk, sizeof chunk);
    const std::streamsize n = file_.gcount();
    if (n <= 0) break;
    offset_ += static_cast<std::uint64_t>(n);
    lines_.feed(std::string_view(chunk, static_cast<std::size_t>(n)),
                [this](std::string_view line) { take_line(line); });
  }
  // At the end of what is there: the next call reads on from here.
  file_.clear();
}

}  // namespace hl
