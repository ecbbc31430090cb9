// The datagram exchange under the ROAM driver: one connected UDP socket to
// the controller, every wait bounded by the configured time.
#pragma once
#include <cstddef>
#include <string>

#include "acu/socket_port.hpp"

namespace mivo::acu::roam {

class transport {
 public:
  // Destroys the transport, closing what it holds.
  virtual void release() = 0;
  // Drops every datagram already waiting.
  virtual void drain() = 0;
  // One datagram; mivo::acu::timeout when it cannot go within the time.
  virtual void send(const void* bytes, std::size_t length) = 0;
  // One datagram of at most size bytes and its length (0 when the read
  // moved nothing); mivo::acu::timeout when none comes within the time.
  virtual int receive(void* buffer, std::size_t size) = 0;

  transport(const transport&) = delete;
  transport& operator=(const transport&) = delete;

 protected:
  transport() = default;
  virtual ~transport() = default;
};

class udp_transport : public transport, public socket_port<2> {
 public:
  // The endpoint text: address, port and optional time-out. Parse and
  // socket failures throw; nothing is left open then.
  explicit udp_transport(const std::string& endpoint_text);

  void release() override;
  void drain() override;
  void send(const void* bytes, std::size_t length) override;
  int receive(void* buffer, std::size_t size) override;

 protected:
  ~udp_transport() override;
};

}  // namespace mivo::acu::roam
