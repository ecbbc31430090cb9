// The datagrams the unit sends to the management server: the registration
// request until the server has confirmed, then the periodic status update.
// A six-byte header (0x00, 'I', 0x0080, sequence, item count) and items of
// tag, value length and value, all big-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/vessel_position.hpp"

namespace mivo {

// What a message says about the unit itself, all read when it is built.
struct unit_facts {
  uint32_t ip_address = 0;  // host order, as are mask and gateway
  uint32_t subnet_mask = 0;
  uint32_t default_gateway = 0;
  uint16_t network_identifier = 0;
  std::array<int8_t, 4> version{};  // the build's version record
};

// What a status update says about roaming.
struct roaming_facts {
  uint32_t current_service_area = 0;  // 0: none
  // Empty when the last ACU poll succeeded: only then is the position sent.
  std::string acu_status;
  bool stealth_mode = false;  // no position leaves the unit while on
  vessel_position position;
};

class management_message {
 public:
  static constexpr std::size_t capacity = 1492;

  enum tag : uint8_t {
    empty_item = 0x00,
    network_item = 0x01,
    version_item = 0x02,
    identifier_item = 0x03,
    area_item = 0x41,
    position_item = 0x42,
  };

  // Sequence 0; items 0x00, 0x01, 0x02, 0x03.
  static management_message registration_request(const unit_facts& unit);
  // Items 0x01, 0x02, 0x03, 0x41 and, when the position may be told, 0x42.
  static management_message status_update(uint8_t sequence, const unit_facts& unit,
                                          const roaming_facts& roaming);

  const uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::array<uint8_t, capacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace mivo
