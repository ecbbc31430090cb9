#include "uiclient/full_status.hpp"

#include "uiclient/client.hpp"
#include "uiclient/value_request.hpp"

namespace mivo {

io::ibuffer& read_unit_status(io::ibuffer& in, unit_status& out) {
  in.read_position(out.position)
      .read_u32(out.tick_delay)
      .read_u32(out.tracking_period)
      .read_u8(out.transmit)
      .read_u8(out.automatic_handoff)
      .read_u8(out.stealth)
      .read_u32(out.last_poll)
      .read_u32(out.uptime)
      .read_u32(out.server_address)
      .read_u32(out.server_version)
      .read_u32(out.coordinated_area)
      .read_u8(out.coordinated_flag)
      .read_double(out.coordinated_value);
  return in;
}

io::ibuffer& read_poll_status(io::ibuffer& in, poll_status& out) {
  return in.read_u32(out.polls).read_u32(out.failed).read_string(out.text);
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
