#pragma once
// What the engine's log says of its tunnel, in the engine's own lines only (platform/
// engine_log_line.h): up, or taken down for a restart within the same process. The status follows
// a running engine by this: an engine whose last word was a restart has no tunnel, whatever its
// device shows (a device kept across restarts stays attached).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/engine_log_line.h"

namespace hl {

enum class TunnelEvent { None, Up, Restart };

// The last of the tunnel's events in a whole log.
TunnelEvent last_tunnel_event(std::string_view log_text);

// Follows one engine's log as it grows: each call reads only what was appended since the last. The
// file stays open between calls, so the lines an engine wrote just before it ended are read even
// once its files have been removed.
class EngineLogFollower {
 public:
  // What the engine logged since its tunnel was last up, kept up to this many bytes (its last
  // lines): enough for the reason it gives when it ends.
  static constexpr std::size_t kSinceUpLimit = 16 * 1024;

  // Reads what `log` gained; the first call (and the first after `restart`) opens it and reads it
  // from its beginning. A log shorter than what was read is a new one, read from its beginning.
  void advance(const std::filesystem::path& log);
  // Forgets the log: the next `advance` opens it anew.
  void restart();

  TunnelEvent last() const { return last_; }
  // The engine's lines after its last tunnel-up (all of them when it has not been up), lossily
  // decoded, one per line.
  const std::string& since_up() const { return since_up_; }

 private:
  void take_line(std::string_view line);

  std::ifstream file_;
  std::uint64_t offset_ = 0;
  LogLineSplitter lines_;
  TunnelEvent last_ = TunnelEvent::None;
  std::string since_up_;
};

}  // namespace hl
