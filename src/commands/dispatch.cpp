#include "commands/dispatch.h"

#include <utility>

#include "commands/command_table.h"

namespace hl {

bool dispatch_command(const AppContext& ctx, Runtime& runtime, std::string_view name,
                      nlohmann::json args, ReplyHandle reply) {
  const CommandRow* row = find_command(name);
  if (row == nullptr) return false;
  runtime.spawn_command([ctx, &runtime, row, args = std::move(args), reply = std::move(reply)] {
    CommandReply answer = run_command(*row, CommandEnv{ctx, runtime}, args);
    reply(std::move(answer));
  });
  return true;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace hl
