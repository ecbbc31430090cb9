// Feeds arbitrary line noise to the packet framer in uneven pieces.
// tools/fuzz runs it under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "panel/serial_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  receive_ring ring;
  module_packet record;
  size_t at = 0;
  while (at < size) {
    // The first byte of each piece says how long the piece is.
    size_t piece = 1 + data[at] % 64;
    if (piece > size - at) piece = size - at;
    ring.push(std::span<const uint8_t>(data + at, piece));
    at += piece;
    for (;;) {
      size_t before = ring.held();
      frame_result r = frame_packet(ring, record);
      if (r == frame_result::waiting) {
        if (ring.held() != before) std::abort();
        break;
      }
      if (ring.held() >= before) std::abort();  // every other result consumes
      if (r == frame_result::packet) {
        if (record.length > max_packet_data || (record.type & 0x3F) > max_packet_number) std::abort();
        if (packet_crc(record) != record.crc) std::abort();
      }
    }
    if (ring.held() >= 4 + max_packet_data) std::abort();  // a full packet's worth always resolves
  }
  return 0;
}
