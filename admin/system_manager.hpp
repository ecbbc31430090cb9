// The root of the daemon's manager tree. Besides carrying the children it
// owns the unit's own network identity (address, mask, gateway, hardware
// address), what the management server tells it about itself, the status
// socket the status messages leave from, the IP-discovery socket, and the
// commands that set the network, the clock, the administrator password and
// reset the unit.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/work.hpp"

namespace mivo {

// The IP-discovery datagram, both ways: the opcode least significant byte
// first, every field after it big-endian. A query is the opcode alone; the
// reply adds the MAC address, the IPv4 address and the version text; a set
// adds the MAC address of the unit meant, then address, mask and gateway.
struct ip_config_message {
  enum opcode : uint32_t { query = 1, reply = 2, set = 3 };
  // Longer datagrams are cut to this; the reply has the same room.
  static constexpr std::size_t size = 1568;

  uint32_t op = 0;
  // A set's: the unit meant, and whether its settings followed whole.
  std::array<uint8_t, 6> unit{};
  bool settings_whole = false;
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;

  // A received datagram's opcode and, for a set, its fields. Throws
  // io::underflow when the opcode, or a set's unit, is cut short; a set
  // cut short after its unit is meant for that unit alone to refuse.
  static ip_config_message read(const uint8_t* data, std::size_t size);
};

class system_manager : public manager_impl<system_manager, parent_manager>,
                       public multicommand::handler_impl<system_manager> {
 public:
  // Status messages go from this port to the same port of the server.
  static constexpr uint16_t status_port = 49152;
  static constexpr uint16_t discovery_port = 32896;
  static constexpr int discovery_tos = 0xC0;

  using mac = std::array<uint8_t, 6>;

  // Starts the timer service and the descriptor watcher, then creates the
  // children.
  system_manager();
  ~system_manager() override;

  void configure(const config_arg& arg) override;
  void start() override;
  void save(param_file& file) override;
  void stop() override;

  // One datagram from the status socket to address (host order), port
  // 49152; EINPROGRESS counts as nothing sent.
  ssize_t send_to(const void* bytes, std::size_t length, int flags, uint32_t address);
  // The management network identifier the multicommand server matches.
  uint16_t network_identifier() const;

  // The work of the discovery socket: one datagram read and answered.
  void ip_config_handler();

  // The settings a soft reset applies; set by command or by discovery.
  uint32_t ip_address() const { return ip_address_; }
  uint32_t subnet_mask() const { return subnet_mask_; }
  uint32_t default_gateway() const { return default_gateway_; }
  const mac& mac_address() const { return mac_address_; }
  uint32_t management_server_version() const { return management_server_version_; }
  // 0 while no server is known.
  uint32_t management_server_address() const { return management_server_address_; }
  bool ethernet_mode() const { return ethernet_mode_; }
  const std::string& ethernet_device() const { return ethernet_device_; }
  int status_socket() const { return status_socket_; }
  int discovery_socket() const { return discovery_socket_; }

  // The commands, in the order they are registered.
  void get_identity(multicommand::request&, multicommand::response&);
  void set_management_server_version(multicommand::request&, multicommand::response&);
  void set_management_server_address(multicommand::request&, multicommand::response&);
  void get_network_config(multicommand::request&, multicommand::response&);
  void set_network_config(multicommand::request&, multicommand::response&);
  void change_admin_password(multicommand::request&, multicommand::response&);
  void set_date_time(multicommand::request&, multicommand::response&);
  void reset_unit(multicommand::request&, multicommand::response&);
  void get_multicast_address(multicommand::request&, multicommand::response&);
  void set_multicast_address(multicommand::request&, multicommand::response&);
  void get_network_identifier(multicommand::request&, multicommand::response&);
  void set_network_identifier(multicommand::request&, multicommand::response&);

  // An interface name that fits the kernel's interface request and can
  // only ever be one argument: 1 to 15 of letters, digits, '.', '_', ':'
  // and '-', not starting with '-'.
  static bool valid_interface_name(const std::string& name);

  // The waits of the interface settings and the soft reset, in seconds.
  // Tests put their own in place; null restores sleeping.
  using pause_fn = void (*)(int seconds);
  static pause_fn set_pause(pause_fn fn);
  static void pause(int seconds);

 private:
  // Adds a child last in the tree; the root owns its children and deletes
  // them, last first, when it goes.
  void adopt_child(std::unique_ptr<manager> child);
  void apply_interface_settings();
  void open_status_socket();
  void open_discovery_socket();
  void read_hardware_address();
  void answer_discovery();

  uint32_t ip_address_ = 0;
  uint32_t subnet_mask_ = 0;
  uint32_t default_gateway_ = 0;
  mac mac_address_{};
  uint32_t management_server_version_ = 0;
  uint32_t management_server_address_ = 0;
  bool ethernet_mode_ = false;
  std::string ethernet_device_;
  int status_socket_ = -1;
  int discovery_socket_ = -1;
  // Handed to the descriptor watcher; lives as long as this object.
  instance_work_0p<system_manager, &system_manager::ip_config_handler, false> ip_config_work_;
  std::vector<std::unique_ptr<manager>> owned_children_;
};

}  // namespace mivo
