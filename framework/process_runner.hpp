// The one way the daemon starts programs that change the machine (password
// tool, clock, network interface, reboot): an argument vector found through
// PATH, never a shell, a secret only ever on the child's standard input.
// Tests put a recording runner in its place.
#pragma once
#include <string>
#include <vector>

namespace mivo {

class process_runner {
 public:
  virtual ~process_runner() = default;
  // Starts argv[0] (looked up in PATH) with argv and feeds input to its
  // standard input. With wait, returns the exit status (128 + signal when
  // killed); without, returns 0 once started and reaps the child when it
  // ends. Returns -1 when the program could not be started.
  virtual int run(const std::vector<std::string>& argv, const std::string& input, bool wait) = 0;
};

class spawn_runner : public process_runner {
 public:
  int run(const std::vector<std::string>& argv, const std::string& input, bool wait) override;
};

// The runner in use; a spawn_runner unless a test set another.
process_runner& runner();
// Replaces the runner; null puts the spawn_runner back. Returns the previous.
process_runner* set_runner(process_runner* r);

}  // namespace mivo
