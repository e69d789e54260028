#include "core/state/state_file.h"

#include "core/fs.h"
#include "core/state/state_json.h"
#include "core/text.h"

namespace hl {

AppState load_app_state(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text.ok()) return default_app_state();
  if (is_valid_utf8(*text)) {
    auto state = json::parse<AppState>(*text);
    if (state.ok()) return std::move(state).value();
  }
  // The next save replaces the damaged file; keep its bytes once so a hand edit gone wrong or a
  // file from another version can still be recovered. Best effort: the defaults are used anyway.
  std::filesystem::path broken = path;
  broken += ".broken";
  (void)write_file_atomic(broken, *text);
  return default_app_state();
}

std::string app_state_to_pretty_json(const AppState& state) {
  return json::to_pretty_string(state);
}

Status save_app_state(const std::filesystem::path& path, const AppState& state) {
  return write_file_atomic(path, app_state_to_pretty_json(state));
}

}  // namespace hl
