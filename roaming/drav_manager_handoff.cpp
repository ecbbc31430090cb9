// Handoffs: the automatic check of every tick, the operator's request, the
// handoff itself (the modem's configuration first, then the antenna) and
// the configuration text it sends, with the upload handler of its files.
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "acu/acu_manager.hpp"
#include "acu/device.hpp"
#include "framework/event_log.hpp"
#include "framework/upload_handler_fn.hpp"
#include "roaming/drav_manager.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/modem_config.hpp"
#include "roaming/tessel_manager.hpp"
#include "roaming/upload_path.hpp"

namespace mivo {

namespace {

// Area 5 with bound 2 gives "[5(2)]".
std::string target_text(service_area_id area, service_bound_id bound) {
  return "[" + std::to_string(area.value()) + "(" + std::to_string(bound.value()) + ")]";
}

// "modem-config-" and decimal digits only, so that no other name reaches
// a path.
bool plain_config_name(const char* name) {
  const std::size_t n = std::strlen(modem_config_prefix);
  // A name shorter than the prefix already fails the comparison, so name[n] is read only when it
  // exists. The bare prefix without digits is refused as well.
  if (std::strncmp(name, modem_config_prefix, n) != 0 || name[n] == '\0') return false;
  for (const char* p = name + n; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

// Does not look at automatic_ itself, so the caller has to.
void drav_manager::automatic_handoff_check(const vessel_position& at) {
  std::vector<candidate> candidates;
  maps_->find_candidates({at.longitude, at.latitude}, candidates);
  if (candidates.empty()) return;
  for (const candidate& c : candidates) {
    // Staying in the current area wins over the order of the candidates: at area 5, bound 3, the
    // list 6/1, 5/2 leads to bound 2 of area 5 in place, not to a handoff to area 6.
    if (c.area != current_service_area_) continue;
    if (c.bound != current_service_bound_) {
      // Sent before it is recorded; if this throws, the old bound stays and the next check tries
      // again.
      update_service_bound(c);
      current_service_bound_ = c.bound;
    }
    return;
  }
  the_work_queue.post(make_call(this, &drav_manager::handoff, candidates.front().area, candidates.front().bound));
}

void drav_manager::handoff(const service_area_id& area, const service_bound_id& bound) {
  // An area gone from the table ends the work without an event.
  const service_area row = find_service_area(area);
  try {
    std::vector<char> text;
    build_modem_config(area, bound, text);
    tessel_manager* transfers = tessel_manager::instance();
    if (!transfers) throw std::runtime_error(tessel_manager::failed_text);
    transfers->upload_config(ip_address(modem_address_), reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()));
    acu::device* device = acu_->get_device();
    if (!device) throw std::runtime_error(acu_not_ready);
    satellite order;
    order.longitude = row.orbital_position;
    order.frequency = static_cast<int32_t>(row.frequency);
    order.bandwidth = static_cast<int32_t>(row.bandwidth);
    order.polarisation = row.polarisation;
    order.options = row.options;
    device->set_satellite(order);
  } catch (const std::exception& e) {
    log_event(event::critical, event::system, "Handoff failed to " + target_text(area, bound) + ", " + e.what());
    // The failure is logged with its target and then passed on, so the lines that record the new
    // area are not reached.
    throw;
  }
  log_event(event::informational, event::system,
            "Handoff succeeded to " + target_text(area, bound) + " " + row.description);
  // Recorded only after both the modem and the antenna have taken their orders.
  current_service_area_ = area;
  current_service_bound_ = bound;
}

bool drav_manager::is_managed_config_key(const std::string& line) const {
  // The qualifier is needed: inside the class the plain name would find this member, not the free
  // function.
  return mivo::is_managed_config_key(modem_type_, line);
}

void drav_manager::build_modem_config(service_area_id area, service_bound_id bound, std::vector<char>& text) {
  // Called only for its exception when the area is not in the table.
  find_service_area(area);
  std::vector<modulation_entry> table;
  // The result is not checked, so a bound without a table is no error here, unlike in
  // update_service_bound.
  maps_->bound_modulation_table({area, bound}, table);
  std::ifstream file(config_root_ + modem_config_prefix + std::to_string(area.value()), std::ios::binary);
  write_modem_config(modem_type_, area, hex_encode_points(table), file, text);
}

bool drav_manager::modem_config_file_handler(void* context, bool download, const char* name, char* path,
                                             int* fd) {
  auto* self = static_cast<drav_manager*>(context);
  if (download) {
    if (!plain_config_name(name)) return false;
    return roaming_upload::fill_path(path, self->areas_.config_root() + name);
  }
  int64_t number = 0;
  if (!modem_config_file_number(name, number)) throw std::runtime_error("invalid modem config filename");
  // The path is rebuilt from the parsed number, not taken from the uploaded name, so the file
  // lands under the name that build_modem_config opens.
  save_stream_to_file(self->config_root_ + modem_config_prefix + std::to_string(number), *fd);
  return true;
}

}  // namespace mivo
