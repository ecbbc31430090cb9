// The tracking work: every TRACKING-PERIOD minutes one entry of the track,
// with whatever the modem and the ACU could give at that moment.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "acu/acu_manager.hpp"
#include "acu/device.hpp"
#include "framework/timer_service.hpp"
#include "framework/tracking_entry.hpp"
#include "framework/tracking_log_manager.hpp"
#include "roaming/drav_manager.hpp"

namespace mivo {

namespace {

constexpr uint8_t position_read = 0x01;
constexpr uint8_t status_read = 0x02;

// Packed, the entry's words sit two bytes off a word boundary; placed two
// bytes past one, they are aligned, as their constructors need.
struct alignas(4) placed_entry {
  uint8_t pad[2];
  tracking_entry entry;
};

}  // namespace

void drav_manager::make_tracking_entry(tracking_entry& entry) {
  std::memset(static_cast<void*>(&entry), 0, sizeof entry);
  entry.satellite_position = std::numeric_limits<int32_t>::min();

  if (modem_address_ != 0) {
    uint8_t block[longest_status_block] = {};
    uint32_t length = 0;
    try {
      read_modem_status(block, length);
      std::memcpy(entry.block, block, length);
      entry.length = static_cast<uint8_t>(length);
      entry.flags |= status_read;
    } catch (const std::exception&) {
    }
  }

  acu::device* device = acu_->get_device();
  if (device && acu_->is_ready()) {
    try {
      vessel_position read;
      device->get_position(read);
      entry.position = read;
      entry.flags |= position_read;
    } catch (const std::exception&) {
    }
  }

  if (areas_.has_service_area(current_service_area_))
    entry.satellite_position = areas_.find_service_area(current_service_area_).orbital_position;
  entry.modem_type = static_cast<uint8_t>(modem_type_);
  entry.time = last_poll_;
  entry.transmit = transmit_status_;
}

void drav_manager::log_tracking() {
  // The next run is armed first, so the chain never breaks, and only one
  // is ever armed: the item that runs this one has left the timer (the
  // queue releases it); one still waiting there is dropped.
  if (pending_tracking_ && the_timer_service.cancel(pending_tracking_)) delete pending_tracking_;
  pending_tracking_ = make_call(this, &drav_manager::log_tracking);
  // A period too long for the timer waits as long as the timer can.
  const uint64_t seconds = std::min<uint64_t>(uint64_t{tracking_period_} * 60, std::numeric_limits<int32_t>::max());
  the_timer_service.schedule_after(&the_work_queue, pending_tracking_, interval(static_cast<int32_t>(seconds)));
  placed_entry placed;
  make_tracking_entry(placed.entry);
  if (tracking_log_manager* log = tracking_log_manager::instance()) log->append(placed.entry);
}

}  // namespace mivo
