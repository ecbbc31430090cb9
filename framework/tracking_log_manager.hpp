// The manager of the tracking log: takes the file's path from
// configuration, keeps the file open while the daemon runs (the roaming
// manager appends to it through the instance) and answers the log's read
// and clear commands.
#pragma once
#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/param_values.hpp"
#include "framework/tracking_log.hpp"

namespace mivo {

class tracking_log_manager : public manager_impl<tracking_log_manager, parent_manager>,
                             public tracking_log_file {
 public:
  static constexpr int read_code = 0xE1;
  static constexpr int clear_code = 0xE0;
  static constexpr param_key path_key{"TRACKING-FILE-PATH", 0};

  tracking_log_manager();
  ~tracking_log_manager() override;

  void configure(const config_arg& arg) override;
  void start() override;
  void stop() override;

  const char* path() const noexcept { return path_; }

  void read_tracking_log(multicommand::request& request, multicommand::response& reply);
  void clear_tracking_log(multicommand::request& request, multicommand::response& reply);

 private:
  char path_[param::word_size] = {};
};

}  // namespace mivo
