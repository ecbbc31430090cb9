// Drives a full-screen program in a detached tmux session on a socket of
// its own: keys in, the pane's text out. The program runs under a recorder
// that writes its exit status to a file, since tmux may mark a pane dead
// before it has the status.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace drav_test {

class tmux_session {
 public:
  // Starts command (program and arguments, no shell) in an 80x24 pane.
  // dir holds the socket, the configuration and the status file;
  // environment is all the program gets (besides TERM from tmux).
  tmux_session(const std::string& dir, const std::vector<std::string>& command,
               const std::vector<std::string>& environment);
  ~tmux_session();  // kill-server on the session's socket
  tmux_session(const tmux_session&) = delete;
  tmux_session& operator=(const tmux_session&) = delete;

  // tmux key names ("Escape", "Enter", "Tab", "BSpace"), one a call.
  void key(const std::string& name);
  // Text typed as it stands.
  void type(const std::string& text);

  std::string screen();
  // Polls the pane until it shows text; false at the deadline.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // A tmux format of the pane, e.g. "#{alternate_on}".
  std::string format(const std::string& f);
  // The recorded exit status ("exit 0", "signal 9") once the program ended.
  std::optional<std::string> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string tmux(const std::vector<std::string>& args);
  std::string dir_;
  std::string socket_;
  std::string status_file_;
  std::vector<std::string> environment_;
};

}  // namespace drav_test
