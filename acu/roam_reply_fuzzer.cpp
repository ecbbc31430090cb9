// libFuzzer entry for ROAM replies: any datagram is either refused as no
// reply, or read as a refusal, a position or an identity without a fault.
// The first byte of the input picks the request's sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "acu/roam_acu.hpp"

namespace roam = mivo::acu::roam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  roam::message m(roam::position_command);
  m.start(data[0]);
  ++data;
  --size;
  // The transport reads at most the array's size.
  const std::size_t n = size < sizeof m.reply ? size : sizeof m.reply;
  if (n) std::memcpy(m.reply, data, n);
  if (!m.accept(n)) return 0;
  if (m.in.pos < m.reply || m.in.end > m.reply + n) std::abort();
  try {
    m.check_status();
  } catch (const roam::exception& e) {
    if (e.code == 0) std::abort();
    return 0;
  }
  io::ibuffer again = m.in;
  vessel_position p{1, 2, 3, 4};
  try {
    roam::read_position(m.in, p);
  } catch (const std::exception&) {
    if (p.longitude != 1 || p.latitude != 2 || p.heading != 3) std::abort();
  }
  if (p.fourth != 4) std::abort();
  roam::identity_texts identity;
  roam::read_identity(again, identity);
  for (const auto& field : identity)
    if (field.size() > 255 || field.find(',') != std::string::npos) std::abort();
  return 0;
}
