// The roaming manager's four exchanges with the modem, each a multicommand
// request of its own to the modem's port 49155.
#include <cstring>
#include <stdexcept>

#include "framework/enum_text.hpp"
#include "roaming/drav_manager.hpp"
#include "uiclient/client.hpp"

namespace mivo {

namespace {

bool is_tmq8200(uint32_t type) { return type == static_cast<uint32_t>(modem_type::tmq8200); }

// Caps the value before the cast, since one above 0x7FFFFFFF does not fit the client's int and
// would come out negative.
int attempts_of(uint32_t count) { return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count); }

}  // namespace

void drav_manager::query_modem_service_area(service_area_id& id) {
  multicommand::client c(modem_address_, current_area_code, attempts_of(retry_count_),
                         attempts_of(retry_delay_));
  c.transact();
  // Assigned last, after the reply was read, so a timeout or a short reply leaves the caller's id
  // as it was.
  id = service_area_id(c.section().get_u32());
}

void drav_manager::send_transmit_status(uint8_t transmit) {
  try {
    multicommand::client c(modem_address_, transmit_status_code, attempts_of(retry_count_),
                           attempts_of(retry_delay_));
    // Three tick periods in whole seconds: how long the modem may go on
    // without hearing from us.
    c.writer().write_u8(transmit).write_u16(static_cast<uint16_t>((tick_delay_ / 1000) * 3));
    c.transact();
    c.section().expect_byte(0);
  } catch (const std::exception& e) {
    // Keeps the text for the status display before passing the error on, so the caller still sees
    // the exchange fail.
    modem_status_ = e.what();
    throw;
  }
}

void drav_manager::read_modem_status(uint8_t* block, uint32_t& length) {
  // Set before the exchange, so the caller has the length even when the read throws. The block
  // must have room for 30 bytes.
  length = is_tmq8200(modem_type_) ? 26 : 30;
  const uint8_t request_byte = is_tmq8200(modem_type_) ? 0x60 : 0x03;
  multicommand::client c(modem_address_, read_status_code, attempts_of(retry_count_),
                         attempts_of(retry_delay_));
  c.writer().write_u8(0x01).write_u8(request_byte);
  c.transact();
  io::ibuffer& in = c.section();
  in.expect_byte(0x01).expect_byte(request_byte);
  if (in.get_i8() != 0) throw std::runtime_error(status_read_failed);
  // Must come before the copy: memcpy does not know where the reply ends, and a short one has to
  // throw here.
  in.check_available(length);
  std::memcpy(block, in.pos, length);
  in.pos += length;
}

void drav_manager::write_modulation_table(const std::vector<modulation_entry>& entries) {
  try {
    const auto n = entries.size();
    multicommand::client c(modem_address_, write_register_code, attempts_of(retry_count_),
                           register_update_timeout_ms);
    // Register 0xC001, low byte first: the one the configuration text sets.
    io::obuffer& out = c.writer();
    out.write_u8(0x01).write_u8(0x01).write_u8(0xC0);
    // The length byte counts the two bytes after it and eight per entry: three entries give 8 * 3
    // + 2 = 26.
    out.write_u8(static_cast<uint8_t>(8 * n + 2)).write_u8(0x01).write_u8(static_cast<uint8_t>(n));
    for (const modulation_entry& e : entries)
      for (uint8_t b : e.bytes) out.write_u8(b);
    // Travels in the same request as the register write, so its confirmation is the second section
    // of the reply and is checked after the first.
    c.add_command(apply_register_code);
    c.writer().write_u32(1).write_u8(0);
    c.transact();
    c.section().expect_byte(0);
    c.next_section();
    c.section().expect_byte(0);
  } catch (const std::exception&) {
    // Replaces whatever went wrong, be it timeout, refusal or overflow, with one text for the
    // caller.
    throw std::runtime_error(table_update_failed);
  }
}

}  // namespace mivo
