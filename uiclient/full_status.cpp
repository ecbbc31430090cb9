#include "uiclient/full_status.hpp"

#include <utility>

#include "uiclient/client.hpp"
#include "uiclient/value_request.hpp"

namespace mivo {

io::ibuffer& read_unit_status(io::ibuffer& in, unit_status& out) {
  unit_status got;
  in.read_position(got.position)
      .read_u32(got.tick_delay)
      .read_u32(got.tracking_period)
      .read_u8(got.transmit)
      .read_u8(got.automatic_handoff)
      .read_u8(got.stealth)
      .read_u32(got.last_poll)
      .read_u32(got.uptime)
      .read_u32(got.server_address)
      .read_u32(got.server_version)
      .read_u32(got.coordinated_area)
      .read_u8(got.coordinated_flag)
      .read_double(got.coordinated_value);
  out = got;
  return in;
}

io::ibuffer& read_poll_status(io::ibuffer& in, poll_status& out) {
  poll_status got;
  in.read_u32(got.polls).read_u32(got.failed).read_string(got.text);
  out = std::move(got);
  return in;
}

void read_full_status(unit_status& unit, poll_status& acu, poll_status& modem) {
  using namespace multicommand;
  client c(local_daemon, get_unit_status_code, local_attempts, local_timeout_ms);
  c.add_command(get_acu_poll_status_code);
  c.add_command(get_modem_poll_status_code);
  c.transact();
  // None of the three replies has a status byte: an error entry in place of
  // one is the command's failure, never a record.
  throw_if_error_reply(c.section());
  read_unit_status(c.section(), unit);
  // A reply short of sections leaves the reader where it was, so the next
  // read fails.
  if (c.replies_left()) c.next_section();
  throw_if_error_reply(c.section());
  read_poll_status(c.section(), acu);
  if (c.replies_left()) c.next_section();
  throw_if_error_reply(c.section());
  read_poll_status(c.section(), modem);
}

}  // namespace mivo
