#include "framework/multicommand_server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <system_error>
#include <thread>

#include "framework/errors.hpp"
#include "framework/fd_watch.hpp"
#include "framework/multicommand.hpp"
#include "framework/timer_service.hpp"
#include "framework/udp_socket.hpp"

namespace mivo::multicommand {

namespace {

// Set on the main thread; atomics so a test thread may set them too.
std::atomic<int> unicast_fd{-1};
std::atomic<int> multicast_fd{-1};
std::atomic<uint16_t> identifier{0};
std::atomic<uint32_t> own_address{0};
std::atomic<uint32_t> subnet_mask{0};
std::atomic<uint32_t> group{0};

static_work_0p<&unicast_handler, false> unicast_work;
static_work_0p<&multicast_handler, false> multicast_work;

// Descriptors still open when the process ends are closed.
struct closer {
  ~closer() {
    if (int fd = unicast_fd.exchange(-1); fd >= 0) ::close(fd);
    if (int fd = multicast_fd.exchange(-1); fd >= 0) ::close(fd);
  }
} at_exit;

void membership(int option) {
  const int fd = multicast_fd.load();
  if (fd < 0) return;
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group.load());
  request.imr_interface.s_addr = htonl(own_address.load());
  // A group or interface that is not usable leaves unicast and broadcast
  // service as they are.
  (void)::setsockopt(fd, IPPROTO_IP, option, &request, sizeof request);
}

void join() { membership(IP_ADD_MEMBERSHIP); }
void leave() { membership(IP_DROP_MEMBERSHIP); }

// The watcher consumes a registration when it posts the handler, so a
// socket whose datagram is waiting for its handler has none to remove.
void stop_watching(int fd) {
  if (fd < 0) return;
  try {
    the_fd_watch.remove(fd, fd_watch::readable);
  } catch (const std::system_error&) {
    throw;
  } catch (const std::runtime_error&) {
    // Not registered: its handler is already queued.
  }
}

void send_reply(int fd, const sockaddr_in& to, const uint8_t* bytes, std::size_t size) {
  const int tos = reply_tos;
  posix::check(::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos));
  if (::sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
      !net::nothing_transferred(errno))
    posix::throw_error(errno);
}

void answer_one(int fd, bool on_multicast) {
  uint8_t received[datagram_size];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  // A longer datagram is cut to the buffer by the receive.
  ssize_t n = ::recvfrom(fd, received, sizeof received, 0, reinterpret_cast<sockaddr*>(&from),
                         &from_size);
  if (n < 0) {
    if (!net::nothing_transferred(errno)) posix::throw_error(errno);
    n = 0;  // an empty datagram, which then fails to decode
  }
  // A datagram may carry a secret (the admin password): its bytes do not
  // outlive their handling, however the decode ends.
  struct wipe_on_exit {
    uint8_t* bytes;
    std::size_t size;
    ~wipe_on_exit() { explicit_bzero(bytes, size); }
  } wipe{received, static_cast<std::size_t>(n)};
  request datagram(received, static_cast<std::size_t>(n), ntohl(from.sin_addr.s_addr));
  uint8_t built[datagram_size];
  response reply(built, sizeof built);
  decode(datagram, reply);
  if (!reply.send) return;
  const auto size = static_cast<std::size_t>(reply.pos - built);
  if (reply.delay.seconds == 0 && reply.delay.nanoseconds == 0) {
    send_reply(fd, from, built, size);
    return;
  }
  auto* later = new delayed_response(from, on_multicast, built, size);
  the_timer_service.schedule_after(&the_work_queue, later, reply.delay);
}

void serve(std::atomic<int>& slot, work* item, bool on_multicast) {
  the_fd_watch.serve(slot.load(), item, [on_multicast](int fd) { answer_one(fd, on_multicast); });
}

}  // namespace

void open() {
  if (unicast_fd.load() != -1) throw net::socket::already_open();
  unicast_fd.store(net::open_udp_socket());
  if (multicast_fd.load() != -1) throw net::socket::already_open();
  multicast_fd.store(net::open_udp_socket());
  net::bind_any(unicast_fd.load(), unicast_port);
  net::bind_any(multicast_fd.load(), multicast_port);
  the_fd_watch.add(unicast_fd.load(), fd_watch::readable, &unicast_work);
  the_fd_watch.add(multicast_fd.load(), fd_watch::readable, &multicast_work);
  join();
}

void close() {
  leave();
  stop_watching(unicast_fd.load());
  stop_watching(multicast_fd.load());
  net::close_socket(unicast_fd.exchange(-1));
  net::close_socket(multicast_fd.exchange(-1));
}

int unicast_descriptor() { return unicast_fd.load(); }
int multicast_descriptor() { return multicast_fd.load(); }

void set_network_identifier(uint16_t id) { identifier.store(id); }
uint16_t network_identifier() { return identifier.load(); }

void set_multicast_address(uint32_t address) {
  leave();
  group.store(address);
  join();
}
uint32_t multicast_address() { return group.load(); }

void set_interface_address(uint32_t address, uint32_t mask) {
  leave();
  own_address.store(address);
  subnet_mask.store(mask);
  join();
}
uint32_t interface_address() { return own_address.load(); }
uint32_t interface_mask() { return subnet_mask.load(); }

void unicast_handler() { serve(unicast_fd, &unicast_work, false); }
void multicast_handler() { serve(multicast_fd, &multicast_work, true); }

delayed_response::delayed_response(const sockaddr_in& to, bool multicast_socket,
                                   const uint8_t* bytes, std::size_t size)
    : destination(to),
      on_multicast(multicast_socket),
      length(static_cast<uint32_t>(std::min(size, sizeof reply))) {
  std::memcpy(reply, bytes, length);
}

void delayed_response::run() {
  const int fd = on_multicast ? multicast_fd.load() : unicast_fd.load();
  if (fd < 0) throw net::socket::not_open();
  send_reply(fd, destination, reply, length);
}

}  // namespace mivo::multicommand
