// The helper mode as a process of its own for the tests, plus a one-request client:
//   privileged_helper_under_test <folder or -> "" <name>          runs the helper
//   privileged_helper_under_test --client <name> <request line>  sends one request, prints the
//   reply
#include <cstdio>
#include <string>
#include <string_view>

#include "privileged/helper_process.h"
#include "privileged/ipc/helper_transport.h"
#include "privileged/ipc/pipe_connection.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc == 4 && std::string_view(argv[1]) == "--client") {
    auto connection = hl::ipc::wait_for_helper_pipe(argv[2], 5s);
    if (!connection.ok()) {
      std::printf("connect failed: %s\n", connection.error().text().c_str());
      return 2;
    }
    if (!hl::ipc::write_pipe_line(*connection, argv[3]).ok()) {
      std::printf("write failed\n");
      return 3;
    }
    auto reply = hl::ipc::read_helper_reply(*connection, 10s);
    if (!reply.ok()) {
      std::printf("no reply\n");
      return 4;
    }
    std::printf("%s\n", reply->c_str());
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder> <ignored> <name>\n", argv[0]);
    return 64;
  }
  return hl::run_privileged_helper(argv[1], argv[2], argv[3]);
}
