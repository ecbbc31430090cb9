// One command through the daemon's own registry, as a datagram on the
// socket would bring it, without the socket.
#pragma once
#include <cstdint>

#include "framework/multicommand.hpp"
#include "testing/mcmd_peer.hpp"

namespace drav_test {

// Returns the command's reply entry.
inline bytes dispatch_one(int code, const bytes& payload) {
  const bytes dg = mcmd::datagram(0, 'C', {{code, payload}});
  mivo::multicommand::request in(dg.data(), dg.size(), 0);
  uint8_t buffer[1468];
  mivo::multicommand::response out(buffer, sizeof buffer);
  mivo::multicommand::decode(in, out);
  return mcmd::parse(bytes(buffer, out.pos)).lists.at(0).at(0).data;
}

}  // namespace drav_test
