// exit_recorder <status file> <program> [args...]: runs the program with
// this process's terminal and environment and writes how it ended, "exit N"
// or "signal N", to the status file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // Written whole, then renamed: a reader never sees half a line.
  const std::string tmp = std::string(argv[1]) + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    if (WIFEXITED(status))
      std::fprintf(f, "exit %d\n", WEXITSTATUS(status));
    else
      std::fprintf(f, "signal %d\n", WTERMSIG(status));
    std::fclose(f);
    std::rename(tmp.c_str(), argv[1]);
  }
  return 0;
}
