// lcd: the front panel. "--version" prints the build banner; anything else
// runs the panel until it is killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "framework/build_info.hpp"
#include "panel/front_panel.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(build_info::banner(false, "\n").c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  serial_link& link = the_serial_link();
  if (const char* path = std::getenv("LCD_SERIAL_PORT")) link.port_path = path;
  // The supervising script decides what follows an end: every end is an
  // orderly one.
  try {
    front_panel panel(link);
    panel.run();
  } catch (const std::exception& e) {
    std::printf("lcd: %s\n", e.what());
  } catch (...) {
    std::printf("lcd: unknown failure\n");
  }
  std::fflush(stdout);
  return 0;
}
