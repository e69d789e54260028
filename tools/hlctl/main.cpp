// hlctl: the backend without a window. Builds the real application context on a data folder, then
// reads one JSON object per line from standard input,
//
//   {"command": NAME, "args": {...}}
//
// dispatches it exactly as the window does, waits for its one reply and writes one line to
// standard output: {"ok": RESULT}, or {"error": ERROR} with the ErrorReply object or the plain
// rejection text. A line that is not such an object gets {"error": "..."} naming the problem. One
// process keeps the context, so the sign-in and the caches carry over from line to line.
//
//   hlctl --data-dir DIR [--base-url URL]
//
// --base-url is stored as the settings' base URL before the context is built, as if the user had
// saved it. The window's setup hook runs too (schedule loop, connection monitor). Like the
// window, hlctl holds the data folder for as long as it runs and stops at once, saying so, on a
// folder another process holds. Like the application, hlctl also runs as its own privileged
// helper when started with --privileged-helper (which takes no folder).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client/api_client.h"
#include "app/app_context.h"
#include "commands/dispatch.h"
#include "core/folder_lock.h"
#include "core/json/json.h"
#include "core/state/app_settings.h"
#include "core/state/state_file.h"
#include "main/app_main.h"
#include "main/connection_tasks.h"
#include "main/helper_args.h"
#include "main/system_probes.h"
#include "privileged/engine_checks.h"
#include "privileged/helper_process.h"

namespace {

struct Options {
  std::filesystem::path data_dir;
  std::optional<std::string> base_url;
};

int usage() {
  std::cerr << "usage: hlctl --data-dir DIR [--base-url URL]\n";
  return 2;
}

std::optional<Options> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i + 1 >= args.size()) return std::nullopt;
    if (arg == "--data-dir") {
      options.data_dir = args[++i];
    } else if (arg == "--base-url") {
      options.base_url = args[++i];
    } else {
      return std::nullopt;
    }
  }
  if (options.data_dir.empty()) return std::nullopt;
  options.data_dir = std::filesystem::absolute(options.data_dir);
  return options;
}

// Stores the base URL as a save of the settings would: refused when the client would refuse it.
bool store_base_url(const std::filesystem::path& data_dir, const std::string& base_url) {
  auto checked = hl::api::normalize_base_url(base_url);
  if (!checked) {
    std::cerr << "hlctl: " << hl::display_app_error(checked.error()) << "\n";
    return false;
  }
  const std::filesystem::path state_file = data_dir / "app-state.json";
  hl::AppState state = hl::load_app_state(state_file);
  state.settings.base_url = base_url;
  hl::Status saved = hl::save_app_state(state_file, state);
  if (!saved) {
    std::cerr << "hlctl: " << hl::display_app_error(saved.error()) << "\n";
    return false;
  }
  return true;
}

std::string error_line(std::string_view text) {
  return R"({"error":)" + hl::json::to_string(std::string(text)) + "}";
}

// One input line to its one output line. The line itself is never echoed: it may hold passwords.
std::string answer(const hl::AppContext& ctx, hl::Runtime& runtime, const std::string& line) {
  nlohmann::json request;
  try {
    request = nlohmann::json::parse(line);
  } catch (const nlohmann::json::parse_error& e) {
    return error_line("the line is not valid JSON (at byte " + std::to_string(e.byte) + ")");
  }
  if (!request.is_object()) return error_line("the line is not a JSON object");
  auto command = request.find("command");
  if (command == request.end() || !command->is_string()) {
    return error_line("the line has no \"command\" text");
  }
  nlohmann::json args = nlohmann::json::object();
  if (auto given = request.find("args"); given != request.end()) {
    if (!given->is_object()) return error_line("\"args\" is not a JSON object");
    args = std::move(*given);
  }
  const std::string name = command->get<std::string>();
  std::promise<hl::CommandReply> replied;
  auto reply = replied.get_future();
  if (!hl::dispatch_command(ctx, runtime, name, std::move(args),
                            [&replied](hl::CommandReply r) { replied.set_value(std::move(r)); })) {
    return error_line(hl::command_not_found_text(name));
  }
  hl::CommandReply result = reply.get();
  if (result.kind == hl::CommandReply::Kind::Resolved) return R"({"ok":)" + result.json + "}";
  return R"({"error":)" + result.json + "}";
}

int run(const Options& options) {
  // One writer per data folder: a window or another hlctl on it would undo what this one saves.
  auto locked = hl::FolderLock::take(options.data_dir);
  if (!locked) {
    std::cerr << "hlctl: " << hl::display_app_error(locked.error()) << "\n";
    return 1;
  }
  if (!locked->has_value()) {
    std::cerr << "hlctl: the data folder " << options.data_dir.string()
              << " is in use by another Harrowlyne process; close it first\n";
    return 1;
  }
  if (options.base_url && !store_base_url(options.data_dir, *options.base_url)) return 1;
  hl::set_config_directory(options.data_dir / "vpn");
  hl::SystemProbes probes;
  auto built = hl::new_app_context(options.data_dir, hl::kDefaultBaseUrl, probes);
  if (!built) {
    std::cerr << "hlctl: " << hl::display_app_error(built.error()) << "\n";
    return 1;
  }
  const hl::AppContext ctx = std::move(built).value();
  hl::Runtime runtime;
  // What the window's setup hook starts: the connection flows on this runtime, the schedule loop
  // and the connection monitor.
  hl::setup_app(ctx, hl::system_connection_tasks(), runtime);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << answer(ctx, runtime, line) << "\n" << std::flush;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto helper = hl::scan_helper_arguments(args)) {
    return hl::run_privileged_helper(helper->config_dir.value_or("-"), helper->spare_arg,
                                     helper->pipe_name);
  }
  std::optional<Options> options = parse_options(args);
  if (!options) return usage();
  const int code = run(*options);
  // As the window ends: the connection tasks that run on their own threads (the monitor's lookup
  // among them) may still be at work, and static destructors would pull the state from under them.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
