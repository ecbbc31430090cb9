// Makes the unit known to the management server and keeps the server
// informed: registration requests, at a short and then a long interval,
// until the server confirms with registration_ack; from then on a status
// update at a fixed period. Both leave from the system manager's status
// socket for port 49152 of the server whose address the server itself
// set. A status update also goes, on request, to any address.
#pragma once
#include <cstdint>

#include "admin/management_message.hpp"
#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/param_file.hpp"
#include "framework/work.hpp"

namespace mivo {

class status_update_manager : public manager_impl<status_update_manager, manager>,
                              public multicommand::handler_impl<status_update_manager> {
 public:
  static constexpr int registration_ack_code = 0x10;
  static constexpr uint16_t server_port = 49152;
  static constexpr param_key registration_threshold_key{"REGISTRATION-THRESHOLD", 0};
  static constexpr param_key periodic_update_interval_key{"PERIODIC-UPDATE-INTERVAL", 0};
  static constexpr param_key registration_long_interval_key{"REGISTRATION-LONG-INTERVAL", 0};
  static constexpr param_key registration_short_interval_key{"REGISTRATION-SHORT-INTERVAL", 0};

  status_update_manager();
  ~status_update_manager() override;

  void configure(const config_arg& arg) override;
  // Answers registration_ack and sets off the registration requests, or
  // the status updates when the server has already confirmed.
  void start() override;
  // Nothing is sent after this, not even by a run already on its way.
  void stop() override;

  // A status update to address (host order), port 49152, registered or
  // not; it takes the next sequence number. Send errors go on.
  void send_status(uint32_t address);

  void registration_ack(multicommand::request&, multicommand::response&);
  // The runs of the two timer work items.
  void registration_request_timer();
  void periodic_update_timer();

  bool registered() const noexcept { return registered_; }
  uint32_t sequence() const noexcept { return sequence_; }
  uint32_t attempts() const noexcept { return attempts_; }
  uint32_t registration_threshold() const noexcept { return registration_threshold_; }
  uint32_t periodic_update_interval() const noexcept { return periodic_update_interval_; }
  uint32_t registration_long_interval() const noexcept { return registration_long_interval_; }
  uint32_t registration_short_interval() const noexcept { return registration_short_interval_; }

 private:
  static unit_facts current_unit_facts();
  static roaming_facts current_roaming_facts();

  bool registered_ = false;
  uint32_t sequence_ = 0;
  uint32_t attempts_ = 0;
  uint32_t registration_threshold_ = 0;
  uint32_t periodic_update_interval_ = 0;    // ms
  uint32_t registration_long_interval_ = 0;  // ms
  uint32_t registration_short_interval_ = 0;  // ms
  // Between start and stop. A run that was already posted when stop
  // cancelled its timer finds it false and neither sends nor schedules
  // itself again.
  bool running_ = false;
  // Owned here; the queue and the timer service never release them.
  instance_work_0p<status_update_manager, &status_update_manager::registration_request_timer,
                   false>
      registration_work_;
  instance_work_0p<status_update_manager, &status_update_manager::periodic_update_timer, false>
      periodic_work_;
};

}  // namespace mivo
