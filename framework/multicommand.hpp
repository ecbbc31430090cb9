// The multicommand protocol seen from the serving side: the request and
// reply of one command, the process-wide registry of command handlers, and
// the decoding of a whole datagram into handler calls and one reply.
#pragma once
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "framework/io_buffer.hpp"
#include "framework/timer_service.hpp"

namespace mivo {

// A keyed lookup that found nothing; names what was looked for and the key.
template <typename T, typename K>
class not_found : public std::runtime_error {
 public:
  not_found(const std::string& what_kind, const K& key_)
      : std::runtime_error("The " + what_kind + " identified by '" + text_of(key_) +
                           "' was not found!"),
        key(key_) {}
  K key;

 private:
  static std::string text_of(const K& k) {
    std::ostringstream text;
    text << k;
    return text.str();
  }
};

namespace multicommand {

// The bytes of one command's payload (or of a whole datagram) and who sent them.
class request : public io::ibuffer {
 public:
  request() = default;
  request(const uint8_t* begin, const uint8_t* end_, uint32_t sender_)
      : io::ibuffer(begin, end_), sender(sender_) {}
  request(const uint8_t* begin, std::size_t size, uint32_t sender_)
      : io::ibuffer(begin, size), sender(sender_) {}
  // IPv4 address of the datagram's source, host order.
  uint32_t sender = 0;
};

// The reply datagram being built; a handler appends its own reply.
class response : public io::obuffer {
 public:
  response() = default;
  response(uint8_t* begin, std::size_t size) : io::obuffer(begin, size) {}
  // Cleared by datagrams that want no reply.
  bool send = true;
  // Non-zero: the transport sends the reply this much later.
  interval delay;
};

using handler_fn = void (*)(void* context, request&, response&);
using handler_entry = std::pair<handler_fn, void*>;
using handler_not_found = not_found<handler_entry, int>;

// Enters or replaces the handler of a code. Any thread.
void register_handler(int code, handler_fn fn, void* context);
// Erases a code; a code without entry leaves the registry as it is.
void unregister_handler(int code);

// A whole received datagram into a whole reply. Framing errors throw and the
// datagram as a whole gets no reply.
void decode(request& datagram, response& reply);
// One command list.
void process_commands(uint8_t version, request& list, response& reply);
// One command; handler failures become error replies.
void dispatch(int code, request& payload, response& reply);

// Registration of member functions of X as handlers, with an X as context.
template <typename X>
class handler_impl {
 public:
  using member = void (X::*)(request&, response&);

  template <member M>
  static void thunk(void* context, request& payload, response& reply) {
    (static_cast<X*>(context)->*M)(payload, reply);
  }

  template <member M>
  static void bind(int code, X* object) {
    register_handler(code, &thunk<M>, object);
  }
};

}  // namespace multicommand
}  // namespace mivo
