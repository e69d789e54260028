#pragma once
// The engine's own lines in its log, read in their exact form: a line is one of the engine's
// messages only when it starts with the time stamp the engine puts before each, and a message
// means something only when it is the whole text after that stamp. A line that merely quotes
// outside text (a server's name, a pushed option) never passes for one of them. The helper's guard
// and the client read the log by the same rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hl {

// The message of one of the engine's own lines, without its line end: everything after the time
// stamp ("2025-03-01 10:00:00 ", with " us=<microseconds>" before the blank from verbosity 4). A
// line without one is none of its messages (or only the rest of one that held a line end).
std::optional<std::string_view> engine_log_message(std::string_view line);

// The tunnel is up (the second form when some of its routes failed).
bool announces_tunnel_up(std::string_view message);

// The engine takes its tunnel down and starts it again, within the same process: after its server
// stopped answering (ping-restart), a lost connection, or a restart signal.
bool announces_restart(std::string_view message);

// Cuts what is read of a log, one read after another, into whole lines (without their line feed).
// A line longer than the engine ever writes is none of its own and is skipped whole.
class LogLineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  template <typename OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!skipping_) {
        if (partial_.size() + piece.size() > kMaxLine) {
          skipping_ = true;
          partial_.clear();
        } else {
          partial_.append(piece);
        }
      }
      if (end == std::string_view::npos) return;
      if (!skipping_) on_line(std::string_view(partial_));
      partial_.clear();
      skipping_ = false;
      chunk.remove_prefix(end + 1);
    }
  }

  // What was read of a line not yet ended is forgotten: the log starts again.
  void reset() {
    partial_.clear();
    skipping_ = false;
  }

 private:
  std::string partial_;
  bool skipping_ = false;
};

}  // namespace hl
