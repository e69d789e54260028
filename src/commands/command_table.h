#pragma once
// The table of the 42 commands the interface can call: each row names the command, says whether it
// takes the shared context, lists its arguments in reading order with how each is read, and runs
// its body. The dispatcher only looks rows up and runs them.

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "commands/dispatch.h"
#include "core/runtime/runtime.h"

namespace hl {

// What a command body receives besides its arguments. Rows that do not take the context leave
// `ctx` alone.
struct CommandEnv {
  const AppContext& ctx;
  Runtime& runtime;
};

// How an argument is read from the call's argument object.
enum class ArgKind : std::uint8_t {
  UnsignedInteger,  // a JSON integer from 0 to 18446744073709551615
  Text,             // a JSON string, the empty one included
  OptionalText,     // a JSON string; absent or null is none
  TextList,         // a JSON array of strings
  SettingsRecord,   // AppSettings, as an object by key or an array by position
  PatchRecord,      // ProfilePatch, likewise
};

struct ArgSpec {
  std::string_view key;  // camelCase
  ArgKind kind;
  friend bool operator==(const ArgSpec&, const ArgSpec&) = default;
};

struct CommandRow {
  std::string_view name;
  bool takes_context = true;
  std::vector<ArgSpec> args;  // in reading order
  // Reads the arguments, runs the body and turns its outcome into the reply. The body's
  // exceptions pass through.
  CommandReply (*run)(const CommandRow& row, const CommandEnv& env,
                      const nlohmann::json& args) = nullptr;
};

const std::vector<CommandRow>& command_table();

// The row of exactly that name (compared whole and with case), or null.
const CommandRow* find_command(std::string_view name);

// Runs one call to its one reply. Never throws: a body that throws gives a plain-text rejection.
CommandReply run_command(const CommandRow& row, const CommandEnv& env, const nlohmann::json& args);

}  // namespace hl
