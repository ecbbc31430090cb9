// The owner of the daemon's one ACU driver: creates the driver that
// ACU-TYPE names, hands it ACU-CONFIG, opens it while the daemon runs, and
// lets the user interfaces read and change both texts at run time. The
// roaming logic asks it for the driver and whether the driver is ready.
#pragma once
#include <string>

#include "acu/device.hpp"
#include "acu/drivers.hpp"
#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/param_file.hpp"

namespace mivo {

class acu_manager : public manager_impl<acu_manager, parent_manager>,
                    public multicommand::handler_impl<acu_manager> {
 public:
  static constexpr int get_acu_code = 0xE8;
  static constexpr int set_acu_code = 0xE7;
  static constexpr param_key type_key{"ACU-TYPE", 0};
  static constexpr param_key config_key{"ACU-CONFIG", 0};

  acu_manager();
  ~acu_manager() override;

  // A type or configuration the driver refuses leaves the manager without
  // a ready driver, not unconfigured; only missing keys fail.
  void configure(const config_arg& arg) override;
  // Opens a ready driver; a refused configuration is left closed.
  void start() override;
  void save(param_file& file) override;
  void stop() override;

  acu::device* get_device() const noexcept { return device_.get(); }
  bool is_ready() const noexcept { return ready_; }
  const std::string& type() const noexcept { return type_; }
  const std::string& config() const noexcept { return config_; }

  // The one way the settings change. Throws "Invalid ACU type!" for a type
  // outside the family (nothing changes then) and the driver's own errors.
  void apply(const std::string& type, const std::string& config);

  void get_acu(multicommand::request& request, multicommand::response& reply);
  void set_acu(multicommand::request& request, multicommand::response& reply);

  // Tests put their own family in place; null restores the real one.
  using finder_fn = acu::driver_maker (*)(const std::string& name);
  static finder_fn set_driver_finder(finder_fn fn);

 private:
  // After starting: running, or on the way from there.
  bool past_starting() const noexcept { return state() > state_starting; }
  void configure_device(const std::string& config);
  void open_device();

  std::string type_;
  std::string config_;
  acu::device_ptr device_;
  bool ready_ = false;
  // Whether the driver's link was opened and not closed since: a driver
  // that took a corrected text must still be opened.
  bool open_ = false;
};

}  // namespace mivo
