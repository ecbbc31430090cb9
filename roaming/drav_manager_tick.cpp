// The roaming tick: every TICK-DELAY the position from the ACU, the area
// from the modem, the transmit decision sent to the modem and, with
// automatic handoff on, the handoff check.
#include <ctime>
#include <exception>

#include "acu/acu_manager.hpp"
#include "acu/device.hpp"
#include "framework/event_log.hpp"
#include "framework/timer_service.hpp"
#include "roaming/drav_manager.hpp"
#include "roaming/map_manager.hpp"

namespace mivo {

void drav_manager::tick() {
  // At most one tick is armed: the item that runs this one has left the
  // timer (the queue releases it); one still waiting there is dropped.
  if (pending_tick_ && the_timer_service.cancel(pending_tick_)) delete pending_tick_;
  const std::string previous_modem_status = modem_status_;
  modem_status_.clear();
  acu_status_.clear();

  // Re-armed before anything can fail, so the chain of ticks never breaks;
  // the period runs from one start to the next.
  pending_tick_ = make_call(this, &drav_manager::tick);
  the_timer_service.schedule_after(
      &the_work_queue, pending_tick_,
      interval(static_cast<int32_t>(tick_delay_ / 1000), static_cast<int32_t>(tick_delay_ % 1000) * 1000000));

  try {
    if (!poll_devices()) {
      transmit_status_ = 0;
    } else {
      transmit_status_ = maps_->check_transmit({position_.longitude, position_.latitude}, coordinated_area_);
      send_transmit_status(transmit_status_);
      if (automatic_) automatic_handoff_check(position_);
    }
  } catch (const std::exception&) {
    if (modem_status_ != previous_modem_status) log_modem_status();
    throw;
  }
  if (modem_status_ != previous_modem_status) log_modem_status();
}

bool drav_manager::poll_devices() {
  last_poll_ = static_cast<uint32_t>(std::time(nullptr));

  bool acu_ok = false;
  acu::device* device = acu_->get_device();
  if (device && acu_->is_ready()) {
    ++acu_polls_;
    try {
      // A read that fails half way leaves the last good position.
      vessel_position read;
      device->get_position(read);
      position_ = read;
      position_read_ = true;
      acu_ok = true;
    } catch (const std::exception& e) {
      ++acu_failures_;
      acu_status_ = e.what();
    }
  } else {
    acu_status_ = acu_not_ready;
  }

  if (modem_address_ == 0) {
    modem_status_ = "Modem IP address not configured";
    return false;
  }
  ++modem_polls_;
  service_area_id id;
  try {
    query_modem_service_area(id);
  } catch (const std::exception& e) {
    ++modem_failures_;
    modem_status_ = e.what();
    return false;
  }
  if (id.value() == 0 && current_service_area_.value() != 0) {
    log_event(event::warning, event::modem, "SOTM was disabled from modem console. Automatic handoffs disabled.");
    automatic_ = false;
  }
  current_service_area_ = id;
  return acu_ok;
}

void drav_manager::log_modem_status() {
  if (modem_status_.empty())
    log_event(event::informational, event::modem, "Modem OK");
  else
    log_event(event::major, event::modem, modem_status_);
}

}  // namespace mivo
