#include "framework/multicommand.hpp"

#include <pthread.h>

#include <exception>
#include <map>

#include "framework/errors.hpp"
#include "framework/multicommand_server.hpp"

namespace mivo::multicommand {

namespace {

// A plain mutex with a static initialiser, so that managers built before
// main may register, and never destroyed, so that ones torn down after the
// end of main may still unregister.
struct registry {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::map<int, handler_entry> entries;
};

registry& the_registry() {
  static registry* r = new registry;
  return *r;
}

class registry_lock {
 public:
  explicit registry_lock(registry& r) : mutex_(&r.mutex) {
    if (int rc = pthread_mutex_lock(mutex_)) posix::throw_error(rc);
  }
  ~registry_lock() noexcept(false) {
    int rc = pthread_mutex_unlock(mutex_);
    if (rc && std::uncaught_exceptions() == 0) posix::throw_error(rc);
  }
  registry_lock(const registry_lock&) = delete;
  registry_lock& operator=(const registry_lock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

handler_entry lookup(int code) {
  registry& r = the_registry();
  registry_lock lock(r);
  auto it = r.entries.find(code);
  if (it == r.entries.end()) throw handler_not_found("multicommand handler", code);
  return it->second;
}

void error_reply(response& reply, uint8_t* mark, uint8_t kind, const std::string& text) {
  reply.pos = mark;
  reply.write_u8(kind);
  reply.write_string(text);
}

bool group_member(uint32_t address) {
  const uint32_t id = network_identifier();
  if (id != 0 && address == id) return true;
  const uint32_t own = interface_address();
  if (own != 0 && address == own) return true;
  const uint32_t directed = ~interface_mask() | own;
  if (directed != 0 && address == directed) return true;
  return address == 0xFFFFFFFFu;
}

// The body of "@" and "L": groups, each run only when addressed to us.
// Returns whether any group matched.
bool process_groups(uint8_t version, request& datagram, response& reply) {
  const uint8_t groups = datagram.get_u8();
  reply.write_u8(groups);
  bool any = false;
  for (unsigned g = 0; g < groups; ++g) {
    const uint8_t count = datagram.get_u8();
    bool matched = false;
    // Every address is read, whatever matched before it.
    for (unsigned a = 0; a < count; ++a)
      if (group_member(datagram.get_u32())) matched = true;
    const uint16_t length = datagram.get_u16();
    datagram.check_available(length);
    if (matched) {
      request list(datagram.pos, length, datagram.sender);
      datagram.pos += length;
      process_commands(version, list, reply);
      any = true;
    } else {
      reply.write_u8(0);
      datagram.pos += length;
    }
  }
  return any;
}

}  // namespace

void register_handler(int code, handler_fn fn, void* context) {
  registry& r = the_registry();
  registry_lock lock(r);
  r.entries[code] = handler_entry(fn, context);
}

void unregister_handler(int code) {
  registry& r = the_registry();
  registry_lock lock(r);
  r.entries.erase(code);
}

void decode(request& datagram, response& reply) {
  const uint8_t version = datagram.get_u8();
  if (version > 1) throw std::runtime_error("unexpected multicommand version received");
  reply.write_u8(version);
  switch (datagram.get_u8()) {
    case 'C':
      reply.write_u8('D');
      process_commands(version, datagram, reply);
      break;
    case 'M':
      reply.write_u8('D');
      process_commands(version, datagram, reply);
      reply.send = false;
      break;
    case '@':
      reply.write_u8('A');
      if (!process_groups(version, datagram, reply)) reply.send = false;
      break;
    case 'L':
      reply.write_u8('A');
      process_groups(version, datagram, reply);
      reply.send = false;
      break;
    default:
      throw std::runtime_error("unexpected command code!");
  }
}

void process_commands(uint8_t version, request& list, response& reply) {
  const uint8_t count = list.get_u8();
  reply.write_u8(count);
  for (unsigned k = 0; k < count; ++k) {
    int code;
    if (version == 0) {
      code = list.get_u8();
    } else {
      const uint16_t wide = list.get_u16();
      reply.write_u16(wide);
      code = wide;
    }
    const uint16_t length = list.get_u16();
    place_holder<uint16_t> reply_length(reply);
    list.check_available(length);
    request payload(list.pos, length, list.sender);
    list.pos += length;
    dispatch(code, payload, reply);
    reply_length.fill();
  }
}

void dispatch(int code, request& payload, response& reply) {
  uint8_t* const mark = reply.pos;
  try {
    const handler_entry entry = lookup(code);
    // Outside the lock: a handler may register or unregister codes itself.
    entry.first(entry.second, payload, reply);
  } catch (const handler_not_found&) {
    // Also when a handler's own lookup of a code found nothing: the code
    // asked for is the one answered as unsupported.
    error_reply(reply, mark, 0x80,
                "This device does not support requested multi-command (" + std::to_string(code) +
                    ")");
  } catch (const std::exception& e) {
    // Whatever the handler wrote is discarded.
    error_reply(reply, mark, 0x81, e.what());
  }
}

}  // namespace mivo::multicommand
