/*
 * Serialises the unit's facts into the two management datagrams. Both builders run a
 * message_writer over the message's own fixed buffer: its constructor writes the header, each item
 * call appends one tagged value, and finish must come last, since it closes the item count and
 * yields the size. The items common to both datagrams come from one shared helper.
 */
#include "admin/management_message.hpp"

#include "framework/io_buffer.hpp"

namespace mivo {

namespace {

// Writes the header and gathers the items; each item's length byte and the
// header's count are filled in from what was actually written.
class message_writer {
 public:
  message_writer(uint8_t* data, std::size_t size, uint8_t sequence)
      : out_(data, size), start_(data) {
    out_.write_u8(0x00);
    out_.write_u8('I');
    out_.write_u16(0x0080);
    out_.write_u8(sequence);
    count_.reserve(out_);
  }

  template <typename F>
  void item(uint8_t tag, F&& write_value) {
    out_.write_u8(tag);
    // Reserved before the value is written, as fill derives the length from what follows it. The
    // length has one byte, so a value must stay within 255 bytes; the network item's three words
    // give 12.
    place_holder<uint8_t> length(out_);
    write_value(out_);
    length.fill();
    ++items_;
  }

  std::size_t finish() {
    count_.set(items_);
    return static_cast<std::size_t>(out_.pos - start_);
  }

 private:
  io::obuffer out_;
  uint8_t* start_;
  place_holder<uint8_t> count_;
  uint8_t items_ = 0;
};

void unit_items(message_writer& m, const unit_facts& unit) {
  m.item(management_message::network_item, [&](io::obuffer& out) {
    out.write_u32(unit.ip_address);
    out.write_u32(unit.subnet_mask);
    out.write_u32(unit.default_gateway);
  });
  m.item(management_message::version_item, [&](io::obuffer& out) {
    // Each byte widened with its sign.
    for (int8_t part : unit.version) out.write_i32(part);
  });
  m.item(management_message::identifier_item,
         [&](io::obuffer& out) { out.write_u16(unit.network_identifier); });
}

}  // namespace

management_message management_message::registration_request(const unit_facts& unit) {
  management_message message;
  message_writer m(message.bytes_.data(), message.bytes_.size(), 0);
  m.item(empty_item, [](io::obuffer&) {});
  unit_items(m, unit);
  // 44 bytes here: 6 of header, then items of 2, 14, 18 and 4, each including its tag and length.
  message.size_ = m.finish();
  return message;
}

management_message management_message::status_update(uint8_t sequence, const unit_facts& unit,
                                                     const roaming_facts& roaming) {
  management_message message;
  message_writer m(message.bytes_.data(), message.bytes_.size(), sequence);
  unit_items(m, unit);
  m.item(area_item, [&](io::obuffer& out) {
    out.write_u32(roaming.current_service_area);
    out.write_u32(0);
  });
  // When the position is withheld the count shrinks with it, to 4 items instead of 5.
  if (roaming.acu_status.empty() && !roaming.stealth_mode)
    m.item(position_item, [&](io::obuffer& out) { out.write_position(roaming.position); });
  message.size_ = m.finish();
  return message;
}

}  // namespace mivo
