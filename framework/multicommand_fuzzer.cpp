// libFuzzer entry for datagram decoding: any bytes must decode without a
// fault, either to a reply that lies inside its buffer or to the error that
// drops the whole datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "framework/multicommand.hpp"

namespace {

namespace mc = mivo::multicommand;

void echo_word(void*, mc::request& in, mc::response& out) { out.write_u32(in.get_u32()); }
void fill_reply(void*, mc::request&, mc::response& out) {
  while (out.room() > 0) out.write_u8(0xAA);
}
void refuse(void*, mc::request&, mc::response&) { throw std::runtime_error("refused"); }

bool registered = [] {
  mc::register_handler(0x01, &echo_word, nullptr);
  mc::register_handler(0x43, &fill_reply, nullptr);
  mc::register_handler(0xE5, &refuse, nullptr);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)registered;
  uint8_t reply[1468];
  mc::request in(data, size, 0x7F000001);
  mc::response out(reply, sizeof reply);
  try {
    mc::decode(in, out);
  } catch (const std::exception&) {
    return 0;  // a framing error drops the datagram
  }
  if (out.pos < reply || out.pos > reply + sizeof reply) std::abort();
  if (in.pos > data + size) std::abort();
  return 0;
}
