// Waits for a line on its input, then prints the path current_executable_path gives (or its error),
// so that a test can replace or remove the program while it runs.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/executable_path.h"

int main() {
  std::string line;
  std::getline(std::cin, line);
  auto path = hl::current_executable_path();
  std::cout << (path.ok() ? path->string() : "error: " + path.error().text()) << std::endl;
  return 0;
}
