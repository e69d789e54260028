#pragma once
// How a typed command body becomes a table row: its parameter types say how each argument is
// read, its result type how the answer is written. Internal to the command layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client/records.h"
#include "commands/command_table.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/state/app_settings.h"
#include "core/state/state_json.h"

namespace hl::commands {

template <class T>
struct ArgKindOf;
template <>
struct ArgKindOf<std::uint64_t> {
  static constexpr ArgKind value = ArgKind::UnsignedInteger;
};
template <>
struct ArgKindOf<std::string> {
  static constexpr ArgKind value = ArgKind::Text;
};
template <>
struct ArgKindOf<std::optional<std::string>> {
  static constexpr ArgKind value = ArgKind::OptionalText;
};
template <>
struct ArgKindOf<std::vector<std::string>> {
  static constexpr ArgKind value = ArgKind::TextList;
};
template <>
struct ArgKindOf<AppSettings> {
  static constexpr ArgKind value = ArgKind::SettingsRecord;
};
template <>
struct ArgKindOf<api::ProfilePatch> {
  static constexpr ArgKind value = ArgKind::PatchRecord;
};

// "invalid args `KEY` for command `NAME`: REASON"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The value under `key`, or null when the object has no such key (or `args` is no object).
const nlohmann::json* argument_value(const nlohmann::json& args, std::string_view key);

// Arguments that carry passwords, tokens or codes: a rejection never quotes their value.
bool is_secret_argument(std::string_view key);

// Reads one argument; on failure `rejection` holds the whole plain-text rejection.
template <class T>
bool read_argument(const nlohmann::json& args, std::string_view key, std::string_view command,
                   T& out, std::string& rejection) {
  const nlohmann::json* value = argument_value(args, key);
  if (value == nullptr) {
    if constexpr (ArgKindOf<T>::value == ArgKind::OptionalText) {
      out.reset();
      return true;
    }
    rejection = invalid_args_text(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key));
    return false;
  }
  json::Cursor cursor(*value);
  cursor.set_value_secret(is_secret_argument(key));
  if (json::Codec<T>::read(cursor, out)) return true;
  rejection = invalid_args_text(key, command, cursor.error().message);
  return false;
}

// The JSON text of a result: records, lists, texts, booleans and numbers by their codecs; Unit as
// null.
template <class T>
std::string write_result(const T& value) {
  if constexpr (std::is_same_v<T, Unit>) {
    return "null";
  } else {
    return json::to_string(value);
  }
}

CommandReply resolved(std::string json_text);
CommandReply rejected_with_error(const AppError& error);
CommandReply rejected_with_text(std::string_view text);

template <class F>
struct BodyTraits;
template <class R, class... A>
struct BodyTraits<Result<R> (*)(const CommandEnv&, A...)> {
  using result_type = R;
  using arguments = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <auto Body>
CommandReply run_body(const CommandRow& row, const CommandEnv& env, const nlohmann::json& args) {
  using Traits = BodyTraits<decltype(Body)>;
  typename Traits::arguments values;
  std::string rejection;
  const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Stops at the first argument that cannot be read; later ones are not looked at.
    return (read_argument(args, row.args[I].key, row.name, std::get<I>(values), rejection) && ...);
  }
  (std::make_index_sequence<Traits::arity>{});
  if (!read) return rejected_with_text(rejection);
  auto outcome = std::apply([&](auto&... value) { return Body(env, std::move(value)...); }, values);
  if (!outcome) return rejected_with_error(outcome.error());
  return resolved(write_result(outcome.value()));
}

// One row: `keys` name the body's arguments in its parameter order.
template <auto Body, std::size_t N>
CommandRow row(std::string_view name, bool takes_context,
               const std::array<std::string_view, N>& keys) {
  using Traits = BodyTraits<decltype(Body)>;
  static_assert(Traits::arity == N, "one key per argument of the body");
  CommandRow out;
  out.name = name;
  out.takes_context = takes_context;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (out.args.push_back(
         ArgSpec{keys[I], ArgKindOf<std::tuple_element_t<I, typename Traits::arguments>>::value}),
     ...);
  }
  (std::make_index_sequence<N>{});
  out.run = &run_body<Body>;
  return out;
}

template <auto Body>
CommandRow row(std::string_view name, bool takes_context) {
  return row<Body, 0>(name, takes_context, std::array<std::string_view, 0>{});
}

}  // namespace hl::commands
