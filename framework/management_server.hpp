// What the root of the tree knows of the management server, for the parts
// below it that report it without depending on the root's own code.
#pragma once
#include <cstdint>

namespace mivo {

class management_server_source {
 public:
  // Host order; 0 while no server is known.
  virtual uint32_t management_server_address() const = 0;
  virtual uint32_t management_server_version() const = 0;

 protected:
  ~management_server_source() = default;
};

}  // namespace mivo
