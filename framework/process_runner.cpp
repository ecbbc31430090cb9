/*
 * Starts a program with posix_spawnp, hands it its input through a pipe and turns its wait status
 * into one int. run() writes the input on the calling thread before it waits or returns, so a
 * child slow to read holds the caller up even without wait. The runner in use is one atomic
 * pointer, where null stands for the static default_runner.
 */
#include "framework/process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "framework/errors.hpp"
#include "framework/posix_io.hpp"

extern char** environ;

namespace mivo {

namespace {

spawn_runner default_runner;
std::atomic<process_runner*> current{nullptr};

// A child ended by SIGKILL, signal 9, reports 137.
int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

int wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status_of(raw);
}

void feed(int fd, const std::string& input) {
  try {
    posix::write_fully(fd, input.data(), input.size());
  } catch (const posix::error&) {
    // the child went away without reading
  }
}

}  // namespace

int spawn_runner::run(const std::vector<std::string>& argv, const std::string& input, bool wait) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves close-on-exec off the copy, so the child keeps its standard input while exec
  // closes both original pipe ends.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    return -1;
  }

  // A child that never reads must not kill the daemon with SIGPIPE.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  feed(pipe_fds[1], input);
  ::close(pipe_fds[1]);
  // A SIGPIPE raised by the write is still pending here; sigwait takes it, or restoring the old
  // mask would deliver it.
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE)) {
    int sig;
    sigwait(&block, &sig);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  if (wait) return wait_for(pid);
  // Nobody waits for the outcome, but the child must not stay a zombie.
  std::thread([pid] { wait_for(pid); }).detach();
  return 0;
}

process_runner& runner() {
  process_runner* r = current.load();
  return r ? *r : default_runner;
}

process_runner* set_runner(process_runner* r) {
  process_runner* old = current.exchange(r);
  return old ? old : &default_runner;
}

}  // namespace mivo
