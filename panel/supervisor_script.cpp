#include "panel/supervisor_script.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

bool is_script(const std::string& argument) {
  size_t slash = argument.rfind('/');
  std::string last = slash == std::string::npos ? argument : argument.substr(slash + 1);
  return last == supervisor_script_name;
}

}  // namespace

bool names_supervisor_script(const std::string& cmdline) {
  // A script started by its #! line shows as the interpreter and then the
  // script's path; one started by name shows as the script itself.
  size_t start = 0;
  for (int i = 0; i < 2 && start < cmdline.size(); ++i) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    if (is_script(cmdline.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool stop_supervisor_script() {
  pid_t parent = ::getppid();
  // Orphaned, the panel has no script to stop; init is never signalled.
  if (parent <= 1) return false;
  std::ifstream in("/proc/" + std::to_string(parent) + "/cmdline", std::ios::binary);
  if (!in) return false;
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!names_supervisor_script(cmdline)) return false;
  return ::kill(parent, SIGTERM) == 0;
}
