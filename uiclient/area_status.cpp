/*
 * Fetches the current service area from the local daemon with one command and decodes the record;
 * an error entry is ruled out before the same section is read as a record.
 */
#include "uiclient/area_status.hpp"

#include <utility>

#include "uiclient/client.hpp"
#include "uiclient/value_request.hpp"

namespace io {

ibuffer& read_service_area_status(ibuffer& in, mivo::service_area_status& out) {
  // Reading on a copy and assigning only at the end keeps both arguments unchanged when a field is
  // cut short.
  ibuffer b = in;
  mivo::service_area_status r;
  r.transmit = b.get_u8();
  r.area = mivo::service_area_id(b.get_u32());
  r.bound = mivo::service_bound_id(b.get_u32());
  r.text = b.get_string();
  out = std::move(r);
  in = b;
  return in;
}

}  // namespace io

namespace mivo {

service_area_status fetch_service_area_status() {
  using namespace multicommand;
  client c(local_daemon, get_service_area_status_code, local_attempts, local_timeout_ms);
  c.transact();
  throw_if_error_reply(c.section());
  service_area_status s;
  io::read_service_area_status(c.section(), s);
  return s;
}

}  // namespace mivo
