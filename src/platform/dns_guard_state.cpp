/*
 * Writes and reads the DNS guard's state record as one line of JSON, keeps its error texts short,
 * and judges from a process's /proc stat line whether the guard still runs. Both enums are written
 * and read through the same fixed name tables. Parsing requires every field with its exact JSON
 * type and rejects the whole record on any mismatch.
 */
#include "platform/dns_guard_state.h"

#include <array>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace hl {
namespace {

constexpr std::size_t kMaxErrorChars = 240;

constexpr std::array<std::pair<GuardDns, std::string_view>, 5> kDnsNames{{
    {GuardDns::Waiting, "waiting"},
    {GuardDns::Applied, "applied"},
    {GuardDns::NoManager, "no_manager"},
    {GuardDns::NoServers, "no_servers"},
    {GuardDns::Refused, "refused"},
}};
constexpr std::array<std::pair<GuardFilter, std::string_view>, 3> kFilterNames{{
    {GuardFilter::NotAsked, "not_asked"},
    {GuardFilter::Held, "held"},
    {GuardFilter::Refused, "refused"},
}};

template <typename Value, std::size_t N>
std::string_view name_of(const std::array<std::pair<Value, std::string_view>, N>& names,
                         Value value) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  // An enum value missing from the table is written as the table's first name rather than failing.
  return names.front().second;
}

template <typename Value, std::size_t N>
std::optional<Value> value_of(const std::array<std::pair<Value, std::string_view>, N>& names,
                              std::string_view name) {
  for (const auto& [value, known] : names) {
    if (known == name) return value;
  }
  return std::nullopt;
}

// Accepts only whole unsigned decimal text: empty text, a sign, trailing bytes or a value beyond
// 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string short_error_text(std::string_view text) {
  // Keeps only the first line, trimmed, so "  refused\ndetail" becomes "refused"; invalid UTF-8 is
  // replaced before the cut to 240 characters.
  text = trim_unicode(text.substr(0, text.find('\n')));
  const std::string valid = decode_utf8_lossy(text);
  return std::string(truncate_chars(valid, kMaxErrorChars));
}

std::string format_dns_guard_state(const DnsGuardState& state) {
  nlohmann::ordered_json json;
  json["guard_pid"] = state.guard_pid;
  json["guard_start"] = state.guard_start;
  json["leak_protection"] = state.leak_protection;
  json["dns"] = name_of(kDnsNames, state.dns);
  json["dns_error"] = state.dns_error;
  json["filter"] = name_of(kFilterNames, state.filter);
  json["filter_error"] = state.filter_error;
  // The replace handler writes invalid UTF-8 as replacement characters instead of throwing; the
  // line feed ends the record.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<DnsGuardState> parse_dns_guard_state(std::string_view text) {
  // The non-throwing parse gives a discarded value for malformed text; that value is not an object
  // and is rejected.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto field = [&](const char* key) -> const nlohmann::json* {
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
  };
  const auto* pid = field("guard_pid");
  const auto* start = field("guard_start");
  const auto* leak = field("leak_protection");
  const auto* dns = field("dns");
  const auto* dns_error = field("dns_error");
  const auto* filter = field("filter");
  const auto* filter_error = field("filter_error");
  if (!pid || !pid->is_number_unsigned() || !start || !start->is_number_unsigned() || !leak ||
      !leak->is_boolean() || !dns || !dns->is_string() || !dns_error || !dns_error->is_string() ||
      !filter || !filter->is_string() || !filter_error || !filter_error->is_string()) {
    return std::nullopt;
  }
  const auto dns_value = value_of(kDnsNames, dns->get<std::string>());
  const auto filter_value = value_of(kFilterNames, filter->get<std::string>());
  const auto pid_value = pid->get<std::uint64_t>();
  // A pid of zero, or one that does not fit 32 bits, is refused, as is any name outside the
  // tables.
  if (!dns_value || !filter_value || pid_value == 0 || pid_value > UINT32_MAX) return std::nullopt;
  return DnsGuardState{
      .guard_pid = static_cast<std::uint32_t>(pid_value),
      .guard_start = start->get<std::uint64_t>(),
      .leak_protection = leak->get<bool>(),
      .dns = *dns_value,
      .dns_error = short_error_text(dns_error->get<std::string>()),
      .filter = *filter_value,
      .filter_error = short_error_text(filter_error->get<std::string>()),
  };
}

GuardProcess guard_process_from_stat(std::string_view stat, std::uint64_t start) {
  // The command name in parentheses may hold anything; the fields follow the last ')': the state
  // (field 3) first, the start time is field 22.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return GuardProcess::Gone;
  std::string_view rest = stat.substr(close + 1);
  // Twenty fields after the ')' reach field 22: fields[0] is field 3, the state, and fields[19] is
  // field 22, the start time. Fewer fields mean Gone.
  std::string_view fields[20];
  for (std::string_view& field : fields) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return GuardProcess::Gone;
    rest.remove_prefix(begin);
    const std::size_t end = rest.find_first_of(" \n");
    field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // A differing start time means the pid now belongs to another process.
  if (number(fields[19]) != start) return GuardProcess::Gone;
  // Zombie and dead states count as Gone, stopped or traced states as Stopped, and every other
  // state as Running.
  if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return GuardProcess::Gone;
  if (fields[0] == "T" || fields[0] == "t") return GuardProcess::Stopped;
  return GuardProcess::Running;
}

}  // namespace hl
