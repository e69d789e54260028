#include "privileged/engine_checks.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/fs.h"
#include "platform/engine_device_args.h"

namespace hl {
namespace {

std::mutex g_folder_lock;
std::optional<std::filesystem::path> g_folder;

enum class Value {
  None,          // a switch
  Path,          // a file in the working folder
  PathInterval,  // a file in the working folder, then optionally seconds
  Number,        // a small decimal number
  Verbosity,     // a log level below the ones that dump packets
  Device,        // the platform's fixed device setting
  CipherList,    // cipher names joined by ":"
  Cipher,        // one cipher name
  PullFilter,    // "ignore" and one of the options the client filters out
  OptionNames,   // engine option names
};

struct OptionRule {
  std::string_view name;
  Value value;
  std::size_t min_values;
  std::size_t max_values;
};

// The permitted options; the device options and "--block-outside-dns" only where the platform uses
// them (see permitted()).
constexpr OptionRule kOptions[] = {
    {"--config", Value::Path, 1, 1},
    {"--log", Value::Path, 1, 1},
    {"--status", Value::PathInterval, 1, 2},
    {"--writepid", Value::Path, 1, 1},
    {"--auth-user-pass", Value::Path, 1, 1},
    {"--verb", Value::Verbosity, 1, 1},
    {"--connect-retry-max", Value::Number, 1, 1},
    {"--connect-timeout", Value::Number, 1, 1},
    {"--dev", Value::Device, 1, 1},
    {"--dev-node", Value::Device, 1, 1},
    {"--windows-driver", Value::Device, 1, 1},
    {"--block-outside-dns", Value::None, 0, 0},
    {"--data-ciphers", Value::CipherList, 1, 1},
    {"--data-ciphers-fallback", Value::Cipher, 1, 1},
    {"--disable-dco", Value::None, 0, 0},
    {"--pull-filter", Value::PullFilter, 2, 2},
    {"--dev-type", Value::Device, 1, 1},
    {"--remote-random", Value::None, 0, 0},
    {"--persist-tun", Value::None, 0, 0},
    {"--persist-key", Value::None, 0, 0},
    {"--ignore-unknown-option", Value::OptionNames, 1, 16},
};

constexpr std::string_view kFilteredPushOptions[] = {
    "reneg-sec", "reneg-bytes", "reneg-pkts", "block-outside-dns", "register-dns", "dhcp-renew",
};

bool is_option(std::string_view arg) {
  return arg.size() > 1 && arg.starts_with("--");
}

bool is_path_option(std::string_view arg) {
  return arg == "--config" || arg == "--log" || arg == "--status" || arg == "--writepid" ||
         arg == "--auth-user-pass";
}

// The fixed value of a device option on this platform; none when the platform does not use it.
std::optional<std::string> device_value(std::string_view option) {
  const auto args = tunnel_device_args();
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == option) return args[i + 1];
  }
  return std::nullopt;
}

const OptionRule* permitted(std::string_view option) {
  for (const OptionRule& rule : kOptions) {
    if (rule.name != option) continue;
    if (rule.value == Value::Device && !device_value(option)) return nullptr;
    if (option == "--block-outside-dns") {
      const auto args = block_outside_dns_args(true);
      if (std::find(args.begin(), args.end(), option) == args.end()) return nullptr;
    }
    return &rule;
  }
  return nullptr;
}

bool all_of_chars(std::string_view text, bool (*ok)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), ok);
}

bool is_cipher_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_number(std::string_view text) {
  return text.size() <= 6 && all_of_chars(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_cipher_list(std::string_view text) {
  if (text.size() > 256) return false;
  for (;;) {
    const auto colon = text.find(':');
    if (!all_of_chars(text.substr(0, colon), is_cipher_char)) return false;
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool is_option_name(std::string_view text) {
  return text.size() <= 64 && all_of_chars(text, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// The first value that breaks the option's rule, if any.
std::optional<std::string> bad_value(const OptionRule& rule,
                                     const std::vector<std::string>& values) {
  switch (rule.value) {
    case Value::None:
    case Value::Path:
      return std::nullopt;  // paths were checked against the folder already
    case Value::PathInterval:
      if (values.size() == 2 && !is_number(values[1])) return values[1];
      return std::nullopt;
    case Value::Number:
      if (!is_number(values[0])) return values[0];
      return std::nullopt;
    case Value::Verbosity:
      if (!is_number(values[0]) || std::stoi(values[0]) > kMaxEngineVerbosity) return values[0];
      return std::nullopt;
    case Value::Device:
      if (values[0] != device_value(rule.name)) return values[0];
      return std::nullopt;
    case Value::CipherList:
      if (!is_cipher_list(values[0])) return values[0];
      return std::nullopt;
    case Value::Cipher:
      if (values[0].size() > 64 || !all_of_chars(values[0], is_cipher_char)) return values[0];
      return std::nullopt;
    case Value::PullFilter:
      if (values[0] != "ignore") return values[0];
      if (std::find(std::begin(kFilteredPushOptions), std::end(kFilteredPushOptions), values[1]) ==
          std::end(kFilteredPushOptions)) {
        return values[1];
      }
      return std::nullopt;
    case Value::OptionNames:
      for (const std::string& value : values) {
        if (!is_option_name(value)) return value;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::string outside(std::string_view path) {
  return "openvpn path " + std::string(path) + " is outside the configuration directory";
}

}  // namespace

void set_config_directory(const std::filesystem::path& folder) {
  std::lock_guard lock(g_folder_lock);
  g_folder = folder;
}

std::optional<std::filesystem::path> config_directory() {
  std::lock_guard lock(g_folder_lock);
  return g_folder;
}

bool path_in_config_directory(const std::filesystem::path& folder, std::string_view candidate) {
  namespace fs = std::filesystem;
  const fs::path path = path_from_utf8(candidate);
  // A relative (or empty) folder would have no components to compare: nothing lies in it.
  if (!path.is_absolute() || !folder.is_absolute()) return false;
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) root = folder;
  fs::path target = fs::canonical(path, ec);
  if (ec) {
    if (!path.has_relative_path() || !path.has_filename()) return false;
    const fs::path parent = fs::canonical(path.parent_path(), ec);
    if (ec) return false;
    target = (parent / path.filename()).lexically_normal();
  }
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the folder
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

std::vector<std::string> engine_command_line(const EngineArguments& arguments,
                                             const std::filesystem::path& run_folder,
                                             std::string_view credentials,
                                             const ProfileFacts& profile) {
  const auto run_file = [&](std::string_view option) -> std::string {
    if (option == "--auth-user-pass") return std::string(credentials);
    std::string_view name;
    if (option == "--config") name = "openvpn.conf";
    if (option == "--log") name = "openvpn.log";
    if (option == "--status") name = "openvpn.status";
    if (option == "--writepid") name = "openvpn.pid";
    return (run_folder / std::string(name)).string();
  };
  std::vector<std::string> line;
  const auto append = [&](const EngineOption& option) {
    line.push_back(option.name);
    for (std::size_t i = 0; i < option.values.size(); ++i) {
      line.push_back(i == 0 && is_path_option(option.name) ? run_file(option.name)
                                                           : option.values[i]);
    }
  };
  // The log first, so that the engine's complaints about the profile land in it.
  if (const EngineOption* log = arguments.find("--log")) append(*log);
  // Before the profile, so that its connection blocks start from it too: a client engine binds no
  // local port unless its profile asks for one.
  if (!profile.binds) line.push_back("--nobind");
  for (const EngineOption& option : arguments.options) {
    if (option.name == "--log" || option.name == "--verb") continue;
    if (option.name == "--block-outside-dns" && helper_consumes_block_outside_dns()) continue;
    append(option);
  }
  // After the profile, so that its own settings never apply: no level that dumps packets, and no
  // flood of one line repeated.
  const EngineOption* verb = arguments.find("--verb");
  line.push_back("--verb");
  line.push_back(verb ? verb->values[0] : std::string(kDefaultEngineVerbosity));
  line.push_back("--mute");
  line.push_back(std::string(kEngineRepeatedLinesLimit));
  // Last, so that nothing before it can raise the level: built-in commands only, no scripts.
  line.push_back("--script-security");
  line.push_back("1");
  return line;
}

PullRules engine_pull_rules(const EngineArguments& arguments, const ProfileFacts& profile) {
  PullRules rules;
  rules.no_routes = profile.pull.no_routes;
  // engine_command_line() keeps the request's order of both.
  for (const EngineOption& option : arguments.options) {
    if (option.name == "--config") {
      rules.filters.insert(rules.filters.end(), profile.pull.filters.begin(),
                           profile.pull.filters.end());
    } else if (option.name == "--pull-filter") {
      if (const auto action = pull_action_named(option.values[0])) {
        rules.filters.push_back({*action, option.values[1]});
      }
    }
  }
  return rules;
}

const EngineOption* EngineArguments::find(std::string_view name) const {
  for (const EngineOption& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::variant<EngineArguments, std::string> check_engine_arguments(
    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::string("no configuration directory is set");
  if (std::find(args.begin(), args.end(), "--config") == args.end()) {
    return std::string("openvpn must be started with --config");
  }
  for (const std::string& arg : args) {
    if (is_option(arg) && !permitted(arg)) return "openvpn option " + arg + " is not permitted";
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (is_path_option(arg)) {
      if (i + 1 == args.size()) return "openvpn option " + arg + " is missing its value";
      if (!path_in_config_directory(*folder, args[i + 1])) return outside(args[i + 1]);
    } else if (!is_option(arg) && arg.find_first_of("/\\") != std::string::npos &&
               !path_in_config_directory(*folder, arg)) {
      return outside(arg);
    }
  }

  // The engine reads every argument up to the next option as that option's values, and an argument
  // before the first option as an option name of its own: allow only the shape it is meant to have.
  EngineArguments parsed;
  for (const std::string& arg : args) {
    if (is_option(arg)) {
      parsed.options.push_back({arg, {}});
    } else if (parsed.options.empty()) {
      return "openvpn argument " + arg + " does not follow an option";
    } else {
      parsed.options.back().values.push_back(arg);
    }
  }
  for (std::size_t i = 0; i < parsed.options.size(); ++i) {
    const EngineOption& option = parsed.options[i];
    const OptionRule& rule = *permitted(option.name);
    if (option.values.size() < rule.min_values) {
      return "openvpn option " + option.name + " is missing its value";
    }
    if (option.values.size() > rule.max_values) {
      return "openvpn option " + option.name + " has too many values";
    }
    for (std::size_t j = 0; j < i; ++j) {
      const EngineOption& earlier = parsed.options[j];
      if (earlier.name == option.name &&
          (option.name != "--pull-filter" || earlier.values == option.values)) {
        return "openvpn option " + option.name + " is given more than once";
      }
    }
    if (auto value = bad_value(rule, option.values)) {
      return "openvpn option " + option.name + " does not accept the value " + *value;
    }
  }
  return parsed;
}

}  // namespace hl
