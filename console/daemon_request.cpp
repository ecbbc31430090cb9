#include "console/daemon_request.hpp"

#include <stdexcept>

#include "uiclient/client.hpp"
#include "uiclient/value_request.hpp"

namespace mivo {

void ask_daemon(uint8_t code, const payload_writer& write, const reply_reader& read) {
  using namespace multicommand;
  client c(local_daemon, code, local_attempts, local_timeout_ms);
  if (write) write(c.writer());
  if (!c.transact()) {
    // Without a section there is nothing to read a value from.
    if (read) throw std::runtime_error("bad multi-command response");
    return;
  }
  throw_if_error_reply(c.section());
  if (read) read(c.section());
  c.close_socket();
}

}  // namespace mivo
