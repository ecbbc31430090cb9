// The roaming manager: the vessel's last position, the modem's service area
// and bound, the transmit status, the handoff and stealth switches, the
// poll counters and texts of the ACU and the modem; its settings, the
// service-area table, the roaming commands of the user interfaces and the
// modem link. Its children are the map manager, then the ACU manager.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/io_buffer.hpp"
#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/number.hpp"
#include "framework/param_file.hpp"
#include "framework/service_area_status.hpp"
#include "framework/tracking_entry.hpp"
#include "framework/vessel_position.hpp"
#include "framework/work.hpp"
#include "roaming/map_files.hpp"
#include "roaming/service_areas.hpp"
#include "uiclient/full_status.hpp"

namespace mivo {

class map_manager;
class acu_manager;
struct candidate;

class drav_manager : public manager_impl<drav_manager, parent_manager>,
                     public multicommand::handler_impl<drav_manager> {
 public:
  static constexpr param_key tick_delay_key{"TICK-DELAY", 0};
  static constexpr param_key tracking_period_key{"TRACKING-PERIOD", 0};
  static constexpr param_key modem_address_key{"REMOTE-MODEM-ADDRESS", 0};
  static constexpr param_key modem_type_key{"REMOTE-MODEM-TYPE", 0};
  static constexpr param_key config_root_key{"CONFIG-ROOT", 0};
  static constexpr param_key retry_count_key{"MCMD-RETRY-COUNT", 0};
  static constexpr param_key retry_delay_key{"MCMD-RETRY-DELAY", 0};
  static constexpr param_key shoreline_inhibit_key{"SHORELINE-INHIBIT", 0};
  static constexpr param_key stealth_mode_key{"STEALTH-MODE", 0};

  // Modem command codes.
  static constexpr uint8_t read_status_code = 0x08;
  static constexpr uint8_t transmit_status_code = 0x20;
  static constexpr uint8_t current_area_code = 0x22;
  static constexpr uint8_t write_register_code = 0x30;
  static constexpr uint8_t apply_register_code = 0x31;
  static constexpr int register_update_timeout_ms = 2000;
  static constexpr std::size_t longest_status_block = 30;
  static constexpr const char* status_read_failed = "Error occured while reading modem status!";
  static constexpr const char* table_update_failed =
      "Error occured while updating modem modulation table!";
  static constexpr const char* acu_not_ready = "ACU Not Ready";

  drav_manager();
  ~drav_manager() override;

  void configure(const config_arg& arg) override;
  void start() override;
  void save(param_file& file) override;
  void stop() override {}

  // Protocol version 2 for type 58, version 1 for every other.
  void set_tessel_version();

  // The service-area table and its operations.
  service_areas& areas() noexcept { return areas_; }
  const service_area& find_service_area(service_area_id id) const { return areas_.find_service_area(id); }
  bool has_service_area(service_area_id id) const { return areas_.has_service_area(id); }
  void load_service_areas(const std::string& path) { areas_.load_service_areas(path); }
  void clear_service_areas() { areas_.clear_service_areas(); }

  map_manager* maps() const noexcept { return maps_.get(); }
  acu_manager* acu() const noexcept { return acu_.get(); }

  // The modem link: each exchange with a fresh client of its own.
  void query_modem_service_area(service_area_id& id);
  // modem_status takes the text of any failure, which then goes on.
  void send_transmit_status(uint8_t transmit);
  // block has room for longest_status_block bytes; length is set first.
  void read_modem_status(uint8_t* block, uint32_t& length);
  // Every failure becomes table_update_failed.
  void write_modulation_table(const std::vector<modulation_entry>& entries);

  // The in-place bound change: nothing reaches the modem for a bound without
  // a table.
  void update_service_bound(const candidate& c);
  // The roaming tick: the work item's action, re-armed first.
  void tick();
  // True when the ACU's position was read and the modem answered.
  bool poll_devices();
  void log_modem_status();
  // A bound change in place on the current area, or a handoff posted to
  // the first candidate's; nothing without a candidate.
  void automatic_handoff_check(const vessel_position& at);
  // The handoff work item's action: the modem's text, then the antenna.
  void handoff(const service_area_id& area, const service_bound_id& bound);
  // The tracking work item's action, re-armed first.
  void log_tracking();
  // The entry log_tracking appends.
  void make_tracking_entry(tracking_entry& entry);

  // The configuration text of a handoff to (area, bound); not_found when
  // the area is not in the table.
  void build_modem_config(service_area_id area, service_bound_id bound, std::vector<char>& text);
  bool is_managed_config_key(const std::string& line) const;
  // "modem-config-*": context is the roaming manager.
  static bool modem_config_file_handler(void* context, bool download, const char* name, char* path, int* fd);

  // The roaming state, for the tick, the handoff, the tracking work, the
  // status messages and tests.
  uint32_t modem_type() const noexcept { return modem_type_; }
  uint32_t modem_address() const noexcept { return modem_address_; }
  const std::string& modem_status() const noexcept { return modem_status_; }
  uint32_t modem_polls() const noexcept { return modem_polls_; }
  uint32_t modem_failures() const noexcept { return modem_failures_; }
  const vessel_position& position() const noexcept { return position_; }
  const std::string& acu_status() const noexcept { return acu_status_; }
  uint32_t acu_polls() const noexcept { return acu_polls_; }
  uint32_t acu_failures() const noexcept { return acu_failures_; }
  const std::string& config_root() const noexcept { return config_root_; }
  uint32_t tick_delay() const noexcept { return tick_delay_; }
  uint32_t tracking_period() const noexcept { return tracking_period_; }
  uint8_t transmit_status() const noexcept { return transmit_status_; }
  bool automatic() const noexcept { return automatic_; }
  bool stealth_mode() const noexcept { return stealth_mode_; }
  uint32_t retry_delay() const noexcept { return retry_delay_; }
  uint32_t retry_count() const noexcept { return retry_count_; }
  uint32_t reserved() const noexcept { return reserved_; }
  service_area_id current_service_area() const noexcept { return current_service_area_; }
  service_bound_id current_service_bound() const noexcept { return current_service_bound_; }
  uint32_t coordinated_area() const noexcept { return coordinated_area_; }
  uint32_t last_poll() const noexcept { return last_poll_; }
  uint32_t start_time() const noexcept { return start_time_; }
  double shoreline_inhibit() const noexcept { return shoreline_inhibit_; }

  // For tests and the steps above.
  void set_shoreline_inhibit(double km) noexcept { shoreline_inhibit_ = km; }
  void set_current(service_area_id area, service_bound_id bound) noexcept {
    current_service_area_ = area;
    current_service_bound_ = bound;
  }

  // The records of the status commands.
  unit_status get_unit_status() const;
  poll_status acu_poll_status() const { return {acu_polls_, acu_failures_, acu_status_}; }
  poll_status modem_poll_status() const { return {modem_polls_, modem_failures_, modem_status_}; }
  service_area_status get_service_area_status() const;

  // The commands, in the order they are registered.
  void cmd_get_acu_poll_status(multicommand::request&, multicommand::response&);
  void cmd_get_unit_status(multicommand::request&, multicommand::response&);
  void cmd_get_modem_poll_status(multicommand::request&, multicommand::response&);
  void cmd_get_service_area_status(multicommand::request&, multicommand::response&);
  void cmd_get_modem(multicommand::request&, multicommand::response&);
  void cmd_reset_poll_counters(multicommand::request&, multicommand::response&);
  void cmd_set_modem(multicommand::request&, multicommand::response&);
  void cmd_manual_handoff(multicommand::request&, multicommand::response&);
  void cmd_get_handoff_mode(multicommand::request&, multicommand::response&);
  void cmd_set_handoff_mode(multicommand::request&, multicommand::response&);
  void cmd_get_shoreline_distance(multicommand::request&, multicommand::response&);
  void cmd_set_shoreline_distance(multicommand::request&, multicommand::response&);
  void cmd_set_stealth_mode(multicommand::request&, multicommand::response&);

 private:
  void adopt(manager* child);
  void register_upload_handlers();
  void unregister_upload_handlers();

  uint32_t modem_type_ = 52;
  uint32_t modem_address_ = 0;
  std::string modem_status_;
  uint32_t modem_polls_ = 0;
  uint32_t modem_failures_ = 0;
  vessel_position position_;
  std::string acu_status_;
  uint32_t acu_polls_ = 0;
  uint32_t acu_failures_ = 0;
  service_areas areas_;
  std::string config_root_;
  uint32_t tick_delay_ = 0;
  uint32_t tracking_period_ = 0;
  uint8_t transmit_status_ = 0;
  bool automatic_ = true;
  bool stealth_mode_ = false;
  uint32_t retry_delay_ = 0;
  uint32_t retry_count_ = 0;
  uint32_t reserved_ = 0;
  service_area_id current_service_area_;
  service_bound_id current_service_bound_;
  uint32_t coordinated_area_ = 0;
  uint32_t last_poll_ = 0;
  uint32_t start_time_ = 0;
  double shoreline_inhibit_ = 0;

  std::unique_ptr<map_manager> maps_;
  std::unique_ptr<acu_manager> acu_;
  // Whether a tick has read a position from the ACU: until then the preset
  // (0, 0) is no position to hand off at.
  bool position_read_ = false;
  // The tick item while the timer holds it, likewise.
  work* pending_tick_ = nullptr;
  // The tracking item while the timer holds it, so that a daemon that ends
  // first does not leave it behind.
  work* pending_tracking_ = nullptr;
};

}  // namespace mivo

namespace io {

void write_unit_status(obuffer& out, const mivo::unit_status& s);
void write_poll_status(obuffer& out, const mivo::poll_status& s);
void write_service_area_status(obuffer& out, const mivo::service_area_status& s);

}  // namespace io
