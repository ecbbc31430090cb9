/*
 * Builds the roaming manager and answers its short commands. The constructor registers the
 * handlers and creates the two children; configure then fills the settings, and start posts the
 * first tick and arms the tracking work, so configure has to come before start. The setters read
 * their request first and then change the same fields that the status replies report. A handoff
 * that needs a new configuration goes to the work queue, while a bound change inside the current
 * area is made within the command itself.
 */
#include "roaming/drav_manager.hpp"

#include <cmath>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "acu/acu_manager.hpp"
#include "admin/upload/upload_manager.hpp"
#include "framework/enum_text.hpp"
#include "framework/event_log.hpp"
#include "framework/management_server.hpp"
#include "framework/param_values.hpp"
#include "framework/timer_service.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/tessel_manager.hpp"

namespace mivo {

namespace {

using multicommand::request;
using multicommand::response;

// Registered in this order; the last three are served by the table.
constexpr int command_codes[] = {0xE6, 0xED, 0xE9, 0xEC, 0xEB, 0xD0, 0xEA, 0xDE,
                                 0xDD, 0xDC, 0xD4, 0xD3, 0xD2, 0xD1, 0xCF, 0xCE};

// The star covers the number at the end of the name, so a lookup of service-bounds-12 finds this
// entry.
constexpr const char* bounds_pattern = "service-bounds-*";
constexpr const char* modem_config_pattern = "modem-config-*";

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

// A zero period would make the tick or the tracking work run without pause.
void read_period(const param_file& file, const param_key& key, uint32_t& out) {
  int value = 0;
  param::read_int(file, key, value);
  param::guarded_read(key, [&] {
    // Tested while still signed: -3 is refused here, but after the cast it would pass as
    // 4294967293. guarded_read adds the key to the error, and out keeps its old value.
    if (value < 1) throw std::runtime_error("must be at least 1");
  });
  out = static_cast<uint32_t>(value);
}

// Takes the raw request byte, not the switch it sets: 0 gives "disabled", 1 "enabled" and 2
// "(Invalid)", although the commands take any non-zero byte as on.
std::string on_off_text(uint8_t value) {
  std::ostringstream text;
  print_enum(text, static_cast<enabled_state>(value));
  return text.str();
}

}  // namespace

drav_manager::drav_manager() : start_time_(now_seconds()) {
  bind<&drav_manager::cmd_get_acu_poll_status>(0xE6, this);
  bind<&drav_manager::cmd_get_unit_status>(0xED, this);
  bind<&drav_manager::cmd_get_modem_poll_status>(0xE9, this);
  bind<&drav_manager::cmd_get_service_area_status>(0xEC, this);
  bind<&drav_manager::cmd_get_modem>(0xEB, this);
  bind<&drav_manager::cmd_reset_poll_counters>(0xD0, this);
  bind<&drav_manager::cmd_set_modem>(0xEA, this);
  bind<&drav_manager::cmd_manual_handoff>(0xDE, this);
  bind<&drav_manager::cmd_get_handoff_mode>(0xDD, this);
  bind<&drav_manager::cmd_set_handoff_mode>(0xDC, this);
  bind<&drav_manager::cmd_get_shoreline_distance>(0xD4, this);
  bind<&drav_manager::cmd_set_shoreline_distance>(0xD3, this);
  bind<&drav_manager::cmd_set_stealth_mode>(0xD2, this);
  // These three codes are answered by the table itself, so the registry gets the address of
  // areas_, a member that lives as long as the manager.
  service_areas::bind<&service_areas::cmd_list_service_bounds>(service_areas::list_service_bounds_code, &areas_);
  service_areas::bind<&service_areas::cmd_get_service_area>(service_areas::get_service_area_code, &areas_);
  service_areas::bind<&service_areas::cmd_list_service_areas>(service_areas::list_service_areas_code, &areas_);
  publish_instance(this);
  try {
    maps_ = std::make_unique<map_manager>();
    adopt(maps_.get());
    acu_ = std::make_unique<acu_manager>();
    adopt(acu_.get());
    register_upload_handlers();
  } catch (...) {
    // When a constructor throws, its destructor does not run, so the codes bound above are taken
    // back here; otherwise the registry would go on pointing at an object that was never finished.
    for (int code : command_codes) multicommand::unregister_handler(code);
    throw;
  }
}

// The handlers go first, while the members they use still exist. The children and the table are
// destroyed after this body, the ACU manager before the map manager.
drav_manager::~drav_manager() {
  for (int code : command_codes) multicommand::unregister_handler(code);
  unregister_upload_handlers();
  // Only an item that cancel took back from the timer is deleted here; when cancel returns false,
  // the item is left alone.
  if (pending_tracking_ && the_timer_service.cancel(pending_tracking_)) delete pending_tracking_;
  pending_tracking_ = nullptr;
  if (pending_tick_ && the_timer_service.cancel(pending_tick_)) delete pending_tick_;
  pending_tick_ = nullptr;
}

// Links both directions, parent and child list, with plain pointers; ownership stays with the
// unique_ptr members. The order of the calls is the order of children().
void drav_manager::adopt(manager* child) {
  child->set_parent(this);
  add_child(child);
}

void drav_manager::register_upload_handlers() {
  upload_manager* uploads = upload_manager::instance();
  // Without an upload manager at construction nothing is registered, and the roaming manager works
  // on without uploads.
  if (!uploads) return;
  uploads->add_handler(service_areas::file_name, &service_areas::service_areas_file_handler, &areas_);
  uploads->add_handler(modem_config_pattern, &drav_manager::modem_config_file_handler, this);
  uploads->add_handler(bounds_pattern, &service_areas::service_bounds_file_handler, &areas_);
}

// Repeats the names, functions and contexts of register_upload_handlers; a handler added there
// needs its line here too.
void drav_manager::unregister_upload_handlers() {
  upload_manager* uploads = upload_manager::instance();
  if (!uploads) return;
  uploads->remove_handler(service_areas::file_name, &service_areas::service_areas_file_handler, &areas_);
  uploads->remove_handler(modem_config_pattern, &drav_manager::modem_config_file_handler, this);
  uploads->remove_handler(bounds_pattern, &service_areas::service_bounds_file_handler, &areas_);
}

// Stops at the first setting that cannot be read, with the ones before it already stored. It may
// run again on the same manager, and the new values then replace the old.
void drav_manager::configure(const config_arg& arg) {
  const param_file& file = *arg.params;
  read_period(file, tick_delay_key, tick_delay_);
  read_period(file, tracking_period_key, tracking_period_);
  param::read_ipv4(file, modem_address_key, modem_address_);
  // The field is a plain number, so the text is read into a typed local first: TMQ410 is stored as
  // 52, TMQ8200 as 58.
  mivo::modem_type type = mivo::modem_type::tmq410;
  param::read_enum(file, modem_type_key, type);
  modem_type_ = static_cast<uint32_t>(type);
  param::read_string(file, config_root_key, config_root_);
  int count = 0;
  param::read_int(file, retry_count_key, count);
  retry_count_ = static_cast<uint32_t>(count);
  int delay = 0;
  param::read_int(file, retry_delay_key, delay);
  retry_delay_ = static_cast<uint32_t>(delay);
  param::read_double(file, shoreline_inhibit_key, shoreline_inhibit_);
  param::read_bool(file, stealth_mode_key, stealth_mode_);

  areas_.set_config_root(config_root_);
  // The two parts are joined without a separator, so CONFIG-ROOT must end with a slash.
  areas_.load_service_areas(config_root_ + service_areas::file_name);
  // Comes after the modem type is read, since the protocol version is derived from it.
  set_tessel_version();
}

void drav_manager::start() {
  // The first tick is due at once; later ones are armed by tick itself.
  the_work_queue.post(make_call(this, &drav_manager::tick));
  // A second start must not arm a second tracking item, because the one pointer could keep track
  // of only one of them for the destructor.
  if (!pending_tracking_) {
    pending_tracking_ = make_call(this, &drav_manager::log_tracking);
    the_timer_service.schedule_after(&the_work_queue, pending_tracking_, interval(10));
  }
  // Uptime counts from here once the manager is started; until then it counts from construction.
  start_time_ = now_seconds();
}

// Writes only five of the nine settings. The tick delay, the configuration root and the two retry
// values are read by configure but not written back.
void drav_manager::save(param_file& file) {
  param::write_ipv4(file, modem_address_key, modem_address_);
  param::write_enum(file, modem_type_key, static_cast<mivo::modem_type>(modem_type_));
  param::write_int(file, tracking_period_key, static_cast<int>(tracking_period_));
  param::write_double(file, shoreline_inhibit_key, shoreline_inhibit_);
  param::write_bool(file, stealth_mode_key, stealth_mode_);
}

void drav_manager::set_tessel_version() {
  // Does nothing while no transfer manager exists, so a later one does not learn the version until
  // this is called again.
  if (tessel_manager* t = tessel_manager::instance())
    t->set_version(modem_type_ == static_cast<uint32_t>(mivo::modem_type::tmq8200) ? tessel_manager::version_2
                                                                              : tessel_manager::version_1);
}

void drav_manager::update_service_bound(const candidate& c) {
  std::vector<modulation_entry> table;
  // False means there is no table to send. Callers still record the new bound in that case, as
  // nothing was thrown.
  if (!maps_->bound_modulation_table(c, table)) return;
  write_modulation_table(table);
}

unit_status drav_manager::get_unit_status() const {
  unit_status s;
  s.position = position_;
  s.tick_delay = tick_delay_;
  s.tracking_period = tracking_period_;
  s.transmit = transmit_status_;
  s.automatic_handoff = automatic_ ? 1 : 0;
  s.stealth = stealth_mode_ ? 1 : 0;
  s.last_poll = last_poll_;
  s.uptime = now_seconds() - start_time_;
  // The server fields are filled only when the parent also implements management_server_source. A
  // null parent gives a null cast, and both fields keep their defaults.
  if (const auto* server = dynamic_cast<const management_server_source*>(parent())) {
    s.server_address = server->management_server_address();
    s.server_version = server->management_server_version();
  }
  mivo::coordinated_area record;
  if (maps_->find_coordinated_area(coordinated_area_, record)) {
    s.coordinated_area = record.id;
    s.coordinated_flag = record.permitted;
    s.coordinated_value = record.shoreline_distance;
  } else {
    // Without a record for the area the flag is 1, not 0: area 0, permitted, distance 0.
    s.coordinated_area = 0;
    s.coordinated_flag = 1;
    s.coordinated_value = 0;
  }
  return s;
}

service_area_status drav_manager::get_service_area_status() const {
  service_area_status s;
  s.transmit = transmit_status_;
  s.area = current_service_area_;
  s.bound = current_service_bound_;
  // An area that is not in the table gives the text "none", but the numbers of area and bound are
  // still reported as they stand.
  if (!areas_.has_service_area(current_service_area_)) {
    s.text = "none";
    return s;
  }
  service_bound bound;
  // For area 5 "North", bound 2 "Coastal" gives "North(Coastal)"; a bound the maps do not hold
  // gives "North(none)".
  const std::string name =
      maps_->get_bound({current_service_area_, current_service_bound_}, bound) ? bound.name : "none";
  s.text = areas_.find_service_area(current_service_area_).description + "(" + name + ")";
  return s;
}

void drav_manager::cmd_get_acu_poll_status(request&, response& reply) {
  io::write_poll_status(reply, acu_poll_status());
}

void drav_manager::cmd_get_unit_status(request&, response& reply) {
  io::write_unit_status(reply, get_unit_status());
}

void drav_manager::cmd_get_modem_poll_status(request&, response& reply) {
  io::write_poll_status(reply, modem_poll_status());
}

void drav_manager::cmd_get_service_area_status(request&, response& reply) {
  io::write_service_area_status(reply, get_service_area_status());
}

void drav_manager::cmd_get_modem(request&, response& reply) {
  reply.write_u32(modem_address_);
  reply.write_u8(static_cast<uint8_t>(modem_type_));
}

void drav_manager::cmd_reset_poll_counters(request&, response& reply) {
  // The counters of both devices go back to zero together; their status texts stay.
  acu_polls_ = acu_failures_ = modem_polls_ = modem_failures_ = 0;
  reply.write_u8(0);
}

void drav_manager::cmd_set_modem(request& in, response&) {
  // Both fields are read before either is stored, so a request that ends after the address changes
  // nothing.
  const uint32_t address = in.get_u32();
  const uint8_t type = in.get_u8();
  // A type without text would be saved as one the next start refuses.
  std::string text;
  if (!enum_to_text(static_cast<mivo::modem_type>(type), text)) throw std::runtime_error("Invalid modem type!");
  modem_address_ = address;
  modem_type_ = type;
  // Transfers must follow the new type at once; without this call the old protocol version would
  // stay until the next configure.
  set_tessel_version();
}

// Replies 0 for a pair the maps do not hold and 1 for an accepted one. For a posted handoff, 1
// means only that it is queued; success or failure shows later in the event log.
void drav_manager::cmd_manual_handoff(request& in, response& reply) {
  const service_area_id area(in.get_u32());
  const service_bound_id bound(in.get_u32());
  const uint8_t force = in.get_u8();
  const uint8_t manual = in.get_u8();
  if (!maps_->has_bound({area, bound})) {
    reply.write_u8(0);
    return;
  }
  // A manual value of 0 leaves the mode as it is; it does not turn automatic handoff on.
  if (manual != 0) automatic_ = false;
  // In the current area only the modulation table differs, so a full handoff is skipped unless
  // force asks for it. The same area and bound without force is accepted with nothing to do.
  if (force == 0 && area == current_service_area_) {
    if (bound != current_service_bound_) {
      // The table goes out before the bound is recorded, so an exception leaves the old bound in
      // place and the request can be repeated.
      update_service_bound({area, bound});
      current_service_bound_ = bound;
    }
  } else {
    the_work_queue.post(make_call(this, &drav_manager::handoff, area, bound));
  }
  reply.write_u8(1);
}

void drav_manager::cmd_get_handoff_mode(request&, response& reply) {
  reply.write_u8(automatic_ ? 1 : 0);
  reply.write_u32(current_service_area_.value());
}

void drav_manager::cmd_set_handoff_mode(request& in, response&) {
  const uint8_t value = in.get_u8();
  automatic_ = value != 0;
  // With no current area and a position already read, the check runs now and does not wait for the
  // next tick. With an area set, the next tick decides.
  if (automatic_ && current_service_area_.value() == 0 && position_read_) automatic_handoff_check(position_);
  log_event(event::informational, event::system,
            "Automatic Handoff Mode changed to " + on_off_text(value) + ".");
}

void drav_manager::cmd_get_shoreline_distance(request&, response& reply) {
  reply.write_double(shoreline_inhibit_);
}

void drav_manager::cmd_set_shoreline_distance(request& in, response&) {
  const double km = in.get_double();
  // A value that does not read back, or a negative one, would switch the
  // inhibit off without anyone noticing.
  if (!std::isfinite(km) || km < 0) throw std::runtime_error("Invalid shoreline distance!");
  shoreline_inhibit_ = km;
  std::ostringstream text;
  // The stream prints six significant digits, so 1234567 is logged as 1.23457e+06 while the field
  // keeps the full value.
  text << "Default shoreline set to " << km << "Km from host " << format_ipv4(in.sender);
  log_event(event::informational, event::system, text.str());
}

void drav_manager::cmd_set_stealth_mode(request& in, response&) {
  const uint8_t value = in.get_u8();
  stealth_mode_ = value != 0;
  log_event(event::informational, event::system,
            "Stealth mode " + on_off_text(value) + " from host " + format_ipv4(in.sender));
}

}  // namespace mivo

namespace io {

// The record has a fixed size of 56 bytes: 16 for the position, 8 for the two periods, 3 single
// bytes, 20 for five numbers, 1 for the flag and 8 for the double. read_unit_status takes the
// fields in this order, so both must change together.
void write_unit_status(obuffer& out, const mivo::unit_status& s) {
  out.write_position(s.position)
      .write_u32(s.tick_delay)
      .write_u32(s.tracking_period)
      .write_u8(s.transmit)
      .write_u8(s.automatic_handoff)
      .write_u8(s.stealth)
      .write_u32(s.last_poll)
      .write_u32(s.uptime)
      .write_u32(s.server_address)
      .write_u32(s.server_version)
      .write_u32(s.coordinated_area)
      .write_u8(s.coordinated_flag)
      .write_double(s.coordinated_value);
}

void write_poll_status(obuffer& out, const mivo::poll_status& s) {
  out.write_u32(s.polls).write_u32(s.failed).write_string(s.text);
}

void write_service_area_status(obuffer& out, const mivo::service_area_status& s) {
  out.write_u8(s.transmit).write_u32(s.area.value()).write_u32(s.bound.value()).write_string(s.text);
}

}  // namespace io
