/*
 * Runs the tmux command line once per action, against a private server found through its socket
 * path. The constructor writes the configuration and starts the session, with the program under
 * the exit recorder. Keys go in through send-keys, and the screen comes back as the captured
 * output of capture-pane. Waiting is done by polling, for text in the pane or for a finished line
 * in the status file.
 */
#include "testing/tmux_driver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace drav_test {

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv without a shell, standard output into a string.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child, while the copy made by dup2
  // onto descriptor 1 stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // These pointers refer into the caller's strings, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  const int r = ::posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (r != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string text;
  char buffer[4096];
  // The output is drained before waitpid, since a child blocked on a full pipe would never exit.
  // End of file arrives only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " " + (argv.size() > 3 ? argv[3] : "") + " failed");
  return text;
}

}  // namespace

tmux_session::tmux_session(const std::string& dir, const std::vector<std::string>& command,
                           const std::vector<std::string>& environment)
    : dir_(dir), socket_(dir + "/tmux.sock"), status_file_(dir + "/exit-status"),
      environment_(environment) {
  {
    std::ofstream conf(dir + "/tmux.conf");
    // With remain-on-exit the pane can still be captured after the program has ended. A zero
    // escape-time passes Escape on at once instead of waiting for a longer key sequence, and
    // without the status line the program has all 24 rows.
    conf << "set -g remain-on-exit on\n"
            "set -s escape-time 0\n"
            "set -g default-terminal screen\n"
            "set -g status off\n";
  }
  // The tmux client wants a terminal type even when it starts detached.
  environment_.push_back("TERM=screen");
  std::vector<std::string> args = {"new-session", "-d", "-x", "80", "-y", "24", "-s", "drav",
                                   DRAV_EXIT_RECORDER_PATH, status_file_};
  args.insert(args.end(), command.begin(), command.end());
  tmux(args);
}

tmux_session::~tmux_session() {
  // The server may already be gone, and an exception must not leave a destructor.
  try {
    tmux({"kill-server"});
  } catch (...) {
  }
}

std::string tmux_session::tmux(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", dir_ + "/tmux.conf"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, environment_);
}

void tmux_session::key(const std::string& name) { tmux({"send-keys", "-t", "drav", name}); }
// The -l flag sends the text literally, so "Enter" is typed as five letters rather than pressed as
// a key.
void tmux_session::type(const std::string& text) { tmux({"send-keys", "-t", "drav", "-l", text}); }

std::string tmux_session::screen() { return tmux({"capture-pane", "-p", "-t", "drav"}); }

// The pane is looked at before the clock, so even a zero timeout gets one look. Text that wraps
// onto a second row is not found, because the capture has a newline there.
bool tmux_session::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (screen().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string tmux_session::format(const std::string& f) {
  std::string s = tmux({"display-message", "-p", "-t", "drav", f});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::optional<std::string> tmux_session::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string s = read_all(status_file_);
    // The newline marks a complete record. A missing file, or "exit" read before the rest is
    // written, is polled again, and "exit 0" is returned without its newline.
    if (!s.empty() && s.back() == '\n') {
      s.pop_back();
      return s;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace drav_test
