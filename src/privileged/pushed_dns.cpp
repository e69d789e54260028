#include "privileged/pushed_dns.h"

#include <algorithm>
#include <array>

#include "platform/engine_log_line.h"

namespace hl {
namespace {

constexpr std::string_view kPushMarker = "PUSH: Received control message: '";
constexpr std::string_view kReplyPrefix = "PUSH_REPLY";

// The option's words, split at blanks, when it has exactly three and none carries a quote or an
// escape (the engine would read those differently from a plain split).
std::optional<std::array<std::string_view, 3>> three_words(std::string_view option) {
  std::array<std::string_view, 3> words;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < option.size()) {
    if (option[at] == ' ' || option[at] == '\t') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(option.find_first_of(" \t", at), option.size());
    const std::string_view word = option.substr(at, end - at);
    if (count == words.size() || word.find_first_of("\"'\\") != std::string_view::npos) {
      return std::nullopt;
    }
    words[count++] = word;
    at = end;
  }
  if (count != words.size()) return std::nullopt;
  return words;
}

template <typename T>
void add_once(std::vector<T>& list, T value, std::size_t limit) {
  if (list.size() < limit && std::find(list.begin(), list.end(), value) == list.end()) {
    list.push_back(std::move(value));
  }
}

void read_option(std::string_view option, TunnelDns& into) {
  const auto words = three_words(option);
  if (!words || (*words)[0] != "dhcp-option") return;
  read_dhcp_option((*words)[1], (*words)[2], into);
}

// The pushed option list of an engine message, when the message is one: it is that whole message,
// never a part of another that quotes it.
std::optional<std::string_view> pushed_list(std::string_view message) {
  if (!message.starts_with(kPushMarker)) return std::nullopt;
  message.remove_prefix(kPushMarker.size());
  if (!message.ends_with('\'')) return std::nullopt;
  message.remove_suffix(1);
  if (!message.starts_with(kReplyPrefix)) return std::nullopt;
  message.remove_prefix(kReplyPrefix.size());
  if (!message.empty() && message.front() != ',') return std::nullopt;
  return message;
}

template <typename Each>
void for_each_option(std::string_view options, Each each) {
  while (!options.empty()) {
    const std::size_t comma = std::min(options.find(','), options.size());
    each(options.substr(0, comma));
    options.remove_prefix(std::min(comma + 1, options.size()));
  }
}

// What the engine does with one pushed option: the first filter whose text starts it decides.
PullAction pull_decision(std::string_view option, const PullRules& rules) {
  option.remove_prefix(std::min(option.find_first_not_of(" \t\n\v\f\r"), option.size()));
  for (const PullFilter& filter : rules.filters) {
    if (option.starts_with(filter.text)) return filter.action;
  }
  return PullAction::Accept;
}

bool any_rejected(std::string_view options, const PullRules& rules) {
  bool rejected = false;
  for_each_option(options, [&](std::string_view option) {
    rejected = rejected || pull_decision(option, rules) == PullAction::Reject;
  });
  return rejected;
}

// Reads the list's DNS options that the engine takes into `into`; true when the server says more
// messages follow.
bool read_options(std::string_view options, const PullRules& rules, TunnelDns& into) {
  bool more = false;
  for_each_option(options, [&](std::string_view option) {
    if (pull_decision(option, rules) != PullAction::Accept) return;
    if (option == "push-continuation 2") more = true;
    if (!rules.no_routes) read_option(option, into);
  });
  return more;
}

}  // namespace

void read_dhcp_option(std::string_view kind, std::string_view value, TunnelDns& into) {
  if (kind == "DNS" || kind == "DNS6") {
    if (auto address = parse_resolver_address(value)) {
      add_once(into.servers, *address, kMaxPushedServers);
    }
  } else if (kind == "DOMAIN" || kind == "DOMAIN-SEARCH") {
    if (auto name = normalize_dns_name(value)) add_once(into.domains, *name, kMaxPushedDomains);
  }
}

std::optional<PullAction> pull_action_named(std::string_view word) {
  if (word == "accept") return PullAction::Accept;
  if (word == "ignore") return PullAction::Ignore;
  if (word == "reject") return PullAction::Reject;
  return std::nullopt;
}

bool read_pushed_dns_options(std::string_view options, TunnelDns& into, const PullRules& rules) {
  if (any_rejected(options, rules)) return false;
  read_options(options, rules, into);
  return true;
}

bool PushedDnsLog::read_line(std::string_view line) {
  const auto message = engine_log_message(line);
  if (!message) return false;
  if (const auto list = pushed_list(*message)) {
    if (list_complete_) pushed_ = own_;
    if (any_rejected(*list, rules_)) {
      // The engine restarts, and its next push is a new list.
      pushed_ = own_;
      list_complete_ = true;
      return false;
    }
    list_complete_ = !read_options(*list, rules_, pushed_);
    return false;
  }
  return announces_tunnel_up(*message);
}

}  // namespace hl
