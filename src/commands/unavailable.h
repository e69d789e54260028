#pragma once
// The body of a row whose command has not been built yet.

#include "commands/command_table.h"
#include "core/result.h"

namespace hl::commands {

template <class... A>
Result<Unit> not_available_yet(const CommandEnv& /*env*/, A... /*args*/) {
  return AppError::invalid_config("This command is not available yet.");
}

}  // namespace hl::commands
