// The manager of the event log: takes the file's path from configuration,
// keeps the file open while the daemon runs, is the file log_event writes
// to, and answers the log's read and clear commands.
#pragma once
#include "framework/event_log.hpp"
#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/param_values.hpp"

namespace mivo {

class log_manager : public manager_impl<log_manager, parent_manager>, public event_log_file {
 public:
  static constexpr int read_code = 0xE5;
  static constexpr int clear_code = 0xE4;
  static constexpr param_key path_key{"LOG-FILE-PATH", 0};

  log_manager();
  ~log_manager() override;

  void configure(const config_arg& arg) override;
  void start() override;
  void stop() override;

  const char* path() const noexcept { return path_; }

  void read_event_log(multicommand::request& request, multicommand::response& reply);
  void clear_event_log(multicommand::request& request, multicommand::response& reply);

 private:
  char path_[param::word_size] = {};
};

}  // namespace mivo
