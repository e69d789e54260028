#include "commands/dispatch.h"

#include <memory>
#include <utility>

#include "commands/command_binding.h"
#include "commands/command_table.h"

namespace hl {

bool dispatch_command(const AppContext& ctx, Runtime& runtime, std::string_view name,
                      nlohmann::json args, ReplyHandle reply) {
  const CommandRow* row = find_command(name);
  if (row == nullptr) return false;
  auto once = std::make_shared<ReplyHandle>(std::move(reply));
  Status started = runtime.spawn_command([ctx, &runtime, row, args = std::move(args), once] {
    CommandReply answer = run_command(*row, CommandEnv{ctx, runtime}, args);
    (*once)(std::move(answer));
  });
  // A command no thread could be started for was dropped unrun: its one reply says why.
  if (!started.ok()) (*once)(commands::rejected_with_error(started.error()));
  return true;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace hl
