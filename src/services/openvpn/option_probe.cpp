/*
 * Decides whether the engine knows an option by a substring search of its help text, cached per
 * engine file in one process-wide EngineHelpCache.
 */
#include "services/openvpn/option_probe.h"

#include "platform/engine_lookup.h"

namespace hl {

bool help_mentions_option(std::string_view help_text, std::string_view option) {
  return !option.empty() && help_text.find(option) != std::string_view::npos;
}

std::optional<std::string> EngineHelpCache::help(const std::filesystem::path& engine) {
  const auto identity = executable_identity(engine);
  std::lock_guard lock(mutex_);
  // A hit needs a readable identity equal to the kept one and the same path; a run whose identity
  // could not be read is returned but never reused.
  if (identity && identity_ == identity && engine_ == engine) return text_;
  auto text = run_engine_help(engine);
  if (text && identity) {
    engine_ = engine;
    identity_ = identity;
    text_ = *text;
  } else {
    identity_.reset();
  }
  return text;
}

bool EngineHelpCache::supports(const std::filesystem::path& engine, std::string_view option) {
  const auto text = help(engine);
  return text && help_mentions_option(*text, option);
}

bool openvpn_supports_option(std::string_view option) {
  static EngineHelpCache cache;
  const auto engine = locate_openvpn_engine();
  return engine && cache.supports(*engine, option);
}

}  // namespace hl
