/*
 * Sends a configuration image with the version set on the manager: version 1 in one call whose
 * errors pass through, version 2 step by step with its protocol errors replaced by one fixed text.
 */
#include "roaming/tessel_manager.hpp"

#include <cstring>
#include <stdexcept>

#include "roaming/tessel_v1.hpp"

namespace mivo {

void tessel2_memory_transmitter::read(uint32_t offset, uint8_t* destination, uint32_t length) {
  // Added in 64 bits, so a large offset cannot wrap around and pass the check.
  if (uint64_t{offset} + length > size_) throw std::runtime_error("unexpected");
  std::memcpy(destination, data_ + offset, length);
}

tessel_manager::tessel_manager() { publish_instance(this); }

tessel_manager::~tessel_manager() = default;

void tessel_manager::upload_config(const ip_address& address, const uint8_t* data, uint32_t size) {
  if (version_ == version_1) {
    tessel::v1::transmitter t;
    t.set_peer_address(address.value);
    t.transmit(data, size);
    return;
  }
  // Checked before a sender exists, so an unknown version opens no socket.
  if (version_ != version_2) throw std::runtime_error("unknown tessel version requested");
  try {
    tessel2_memory_transmitter t(data, size);
    t.set_peer_address(address.value);
    t.set_remote_file_name(remote_file_name);
    t.open();
    t.start();
    while (t.acknowledged_count() < t.packet_count()) t.step();
    t.close();
  } catch (const tessel2::error&) {
    // Other exceptions, such as the "unexpected" from read, keep their own text.
    throw std::runtime_error(failed_text);
  } catch (const tessel2::mcm_error&) {
    throw std::runtime_error(failed_text);
  }
}

}  // namespace mivo
