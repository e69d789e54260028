// The application's helper mode on its own: "--privileged-helper <folder> <ignored> <name>".
#include <cstdio>
#include <string_view>

#include "privileged/helper_process.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "--privileged-helper") {
    std::fprintf(stderr, "usage: %s --privileged-helper <folder> <ignored> <name>\n", argv[0]);
    return 64;
  }
  return hl::run_privileged_helper(argv[2], argv[3], argv[4]);
}
