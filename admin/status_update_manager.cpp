/*
 * Announces the unit to the management server until it is acknowledged, then reports its status
 * periodically. Two work items drive this, one for each cycle, and registered_ picks which of them
 * start posts. Each timer method schedules its own item again and then sends, while the
 * acknowledgement handler moves from the first cycle to the second. The facts are gathered afresh
 * from the system and roaming managers for each message.
 */
#include "admin/status_update_manager.hpp"

#include <algorithm>
#include <stdexcept>

#include "admin/system_manager.hpp"
#include "framework/build_info.hpp"
#include "framework/event_log.hpp"
#include "framework/param_values.hpp"
#include "framework/timer_service.hpp"
#include "roaming/drav_manager.hpp"

namespace mivo {

namespace {

system_manager& root() {
  system_manager* s = system_manager::instance();
  if (!s) throw std::runtime_error("no system manager");
  return *s;
}

void send(const management_message& message, uint32_t address) {
  root().send_to(message.data(), message.size(), 0, address);
}

}  // namespace

status_update_manager::status_update_manager() : registration_work_(this), periodic_work_(this) {
  publish_instance(this);
}

status_update_manager::~status_update_manager() {
  // The timer must not post an item that goes with this object.
  the_timer_service.cancel(&registration_work_);
  the_timer_service.cancel(&periodic_work_);
  if (running_) multicommand::unregister_handler(registration_ack_code);
}

// Each run reads its interval when it schedules the next one, so a changed value takes effect from
// the following run.
void status_update_manager::configure(const config_arg& arg) {
  const param_file& file = *arg.params;
  param::read_unsigned(file, registration_threshold_key, registration_threshold_);
  param::read_unsigned(file, periodic_update_interval_key, periodic_update_interval_);
  param::read_unsigned(file, registration_long_interval_key, registration_long_interval_);
  param::read_unsigned(file, registration_short_interval_key, registration_short_interval_);
}

void status_update_manager::start() {
  bind<&status_update_manager::registration_ack>(registration_ack_code, this);
  running_ = true;
  the_work_queue.post(registered_ ? static_cast<work*>(&periodic_work_) : &registration_work_);
}

void status_update_manager::stop() {
  multicommand::unregister_handler(registration_ack_code);
  // An item that still runs after this finds running_ false and returns before scheduling itself
  // again. registered_ is kept, so a later start goes straight on with status updates.
  running_ = false;
  the_timer_service.cancel(&periodic_work_);
  the_timer_service.cancel(&registration_work_);
}

void status_update_manager::send_status(uint32_t address) {
  // Advanced before the send, so a send that throws still uses up its number. Only the low byte
  // goes out: 255 is followed by 0.
  ++sequence_;
  send(management_message::status_update(static_cast<uint8_t>(sequence_), current_unit_facts(),
                                         current_roaming_facts()),
       address);
}

void status_update_manager::registration_ack(multicommand::request&, multicommand::response&) {
  // A repeated acknowledgement must not post the periodic item a second time. The first one posts
  // it at once, so the first status update does not wait for an interval.
  if (registered_) return;
  registered_ = true;
  the_timer_service.cancel(&registration_work_);
  the_work_queue.post(&periodic_work_);
  log_event(event::informational, event::system, "Registered with ZOR");
}

void status_update_manager::registration_request_timer() {
  if (!running_ || registered_) return;
  // Counted before this run's request: T + 2 requests at the short interval.
  const uint32_t delay =
      attempts_ <= registration_threshold_ ? registration_short_interval_ : registration_long_interval_;
  // The next run is set before the send, so a failing send never ends the cycle.
  the_timer_service.schedule_after(&the_work_queue, &registration_work_, interval_from_ms(delay));
  const uint32_t server = root().management_server_address();
  // Leaves the run uncounted, so time without a server address uses up none of the short-interval
  // attempts. With a threshold of 3, attempts_ from 0 to 3 picks the short interval and 4 the long
  // one.
  if (server == 0) return;
  ++attempts_;
  send(management_message::registration_request(current_unit_facts()), server);
}

void status_update_manager::periodic_update_timer() {
  if (!running_ || !registered_) return;
  the_timer_service.schedule_after(&the_work_queue, &periodic_work_,
                                   interval_from_ms(periodic_update_interval_));
  // The address is read on each run; while it is 0 the cycle keeps going, but nothing is sent and
  // the sequence stands still.
  const uint32_t server = root().management_server_address();
  if (server != 0) send_status(server);
}

unit_facts status_update_manager::current_unit_facts() {
  const system_manager& s = root();
  unit_facts facts;
  facts.ip_address = s.ip_address();
  facts.subnet_mask = s.subnet_mask();
  facts.default_gateway = s.default_gateway();
  facts.network_identifier = s.network_identifier();
  const int8_t* version = build_info::version();
  std::copy(version, version + facts.version.size(), facts.version.begin());
  return facts;
}

roaming_facts status_update_manager::current_roaming_facts() {
  roaming_facts facts;
  // The roaming manager is always in the tree; without one the update
  // says what a roaming manager that has not polled yet would.
  if (const drav_manager* roaming = drav_manager::instance()) {
    facts.current_service_area = roaming->current_service_area().value();
    facts.acu_status = roaming->acu_status();
    facts.stealth_mode = roaming->stealth_mode();
    facts.position = roaming->position();
  }
  return facts;
}

}  // namespace mivo
