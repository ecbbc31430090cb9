#include <cstring>

#include "framework/build_info.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    print_version_banner();
    return 0;
  }
  // The daemon's start-up comes with the root configuration.
  print_version_banner();
  return 0;
}
