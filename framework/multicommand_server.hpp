// The multicommand server's two UDP sockets: unicast on 49155 for the user
// interfaces and peers, multicast on 49154 for the management group. Reads
// happen on the main thread only when the descriptor watcher says a socket
// is readable; every reply goes back to its sender from the socket that got
// the request, at once or later through the timer service.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "framework/work.hpp"

namespace mivo::multicommand {

constexpr uint16_t unicast_port = 49155;
constexpr uint16_t multicast_port = 49154;
// Both the receive buffer and the reply buffer.
constexpr std::size_t datagram_size = 1468;
constexpr int reply_tos = 0xC0;

// Opens and binds both sockets, watches them and joins the group. Throws
// net::socket::already_open or posix::error.
void open();
// Leaves the group, stops watching and closes both sockets. Throws
// net::socket::not_open when closed, posix::error when a close fails.
void close();
// The descriptors, -1 while closed.
int unicast_descriptor();
int multicast_descriptor();

// Addressing, matched by addressed datagrams.
void set_network_identifier(uint16_t id);
uint16_t network_identifier();
// Host order. Leaves the old group and joins the new one when open.
void set_multicast_address(uint32_t group);
uint32_t multicast_address();
// The unit's own address (also the interface of the group) and its mask,
// host order.
void set_interface_address(uint32_t address, uint32_t mask);
uint32_t interface_address();
uint32_t interface_mask();

// The work of each socket: one datagram read, decoded and answered, then
// the socket watched again.
void unicast_handler();
void multicast_handler();

// A reply sent later, from the socket the request came in on.
class delayed_response : public work {
 public:
  delayed_response(const sockaddr_in& to, bool multicast_socket, const uint8_t* bytes,
                   std::size_t size);
  void run() override;

  sockaddr_in destination;
  bool on_multicast;
  uint32_t length;
  uint8_t reply[datagram_size];
};

}  // namespace mivo::multicommand
