// libFuzzer entry for the client's reading of a reply datagram: its framing,
// each section in turn and each section's status. Every section must lie
// inside the datagram, one after the other; any fault is an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "uiclient/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mc = mivo::multicommand;
  const std::size_t cut = size < mc::datagram_size ? size : mc::datagram_size;
  io::ibuffer reply(data, cut);
  try {
    const unsigned count = mc::read_reply_header(reply);
    const uint8_t* next = reply.pos;
    for (unsigned i = 0; i < count; ++i) {
      io::ibuffer section = mc::read_reply_section(reply);
      if (section.pos != next + 2 || section.end > data + cut || section.end != reply.pos) std::abort();
      next = reply.pos;
      try {
        mc::check_status(section);
      } catch (const std::exception&) {
      }
      if (section.pos > section.end) std::abort();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
