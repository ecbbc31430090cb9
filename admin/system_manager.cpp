/*
 * Brings up the unit's network interface and sockets, and answers discovery datagrams and the
 * system commands of the management server. The constructor registers the commands, starts the
 * timer and descriptor services and creates the child managers; configure must then fill in the
 * settings before start opens the sockets with them. New addresses, from a discovery datagram or a
 * command, are just stored in the members that save writes out, and a soft reset is posted. The
 * network identifier and the multicast address are kept by multicommand instead, where a change
 * needs no reset. The status socket opened here also carries the messages of the status update
 * manager, through send_to.
 */
#include "admin/system_manager.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "admin/reset_unit.hpp"
#include "admin/status_update_manager.hpp"
#include "admin/upload/upload_manager.hpp"
#include "framework/build_info.hpp"
#include "framework/errors.hpp"
#include "framework/event_log.hpp"
#include "framework/fd_watch.hpp"
#include "framework/log_manager.hpp"
#include "framework/tracking_log_manager.hpp"
#include "framework/udp_socket.hpp"
#include "framework/multicommand_server.hpp"
#include "framework/param_file.hpp"
#include "framework/param_values.hpp"
#include "framework/process_runner.hpp"
#include "framework/timer_service.hpp"
#include "roaming/drav_manager.hpp"
#include "roaming/tessel_manager.hpp"

namespace mivo {

namespace {

using multicommand::request;
using multicommand::response;

constexpr param_key ip_address_key{"IP-ADDRESS", 0};
constexpr param_key subnet_mask_key{"SUBNET-MASK", 0};
constexpr param_key default_gateway_key{"DEFAULT-GATEWAY", 0};
constexpr param_key network_identifier_key{"MANAGEMENT-NETWORK-IDENTIFIER", 0};
constexpr param_key multicast_address_key{"MANAGEMENT-MULTICAST-ADDRESS", 0};
constexpr param_key ethernet_mode_key{"ETHERNET-MODE", 0};
constexpr param_key ethernet_device_key{"ETHERNET-DEVICE", 0};

// Registered in this order and unregistered in the same order.
constexpr int command_codes[] = {0x18, 0x23, 0x13, 0xEF, 0xEE, 0xDA,
                                 0xD9, 0xE2, 0xD8, 0xD7, 0xD6, 0xD5};

// What the date, time and password commands answer for input they refuse.
constexpr uint32_t refused_status = 1;

// Null means that pause really sleeps. Atomic, so it can be replaced while another thread is about
// to pause.
std::atomic<system_manager::pause_fn> pause_override{nullptr};

// Each one a single argument, so nothing in them can reach a shell.
bool only_digits_and(const std::string& text, char separator) {
  // Looks at the characters, not at the shape or the range: "1/2" passes for '/', while "1-2" and
  // "1 2" do not. As spaces are refused, the date and time joined later hold exactly one.
  if (text.empty()) return false;
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != separator) return false;
  return true;
}

// A line break or NUL would end the tool's input line early and ':' would
// split it differently: either could set another account's password.
bool acceptable_password(const std::string& password) {
  // The length 4 is needed: without it the string would end at the NUL, and a password containing
  // one would pass.
  return password.find_first_of(std::string("\n\r:\0", 4)) == std::string::npos;
}

std::string version_text() {
  const int8_t* v = build_info::version();
  // Starts at the second byte: the version 1, 1, 3, 0 reads "1.3.0". to_string takes the int8_t as
  // a number, not as a character.
  return std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

uint32_t get_u32_little(io::ibuffer& in) {
  uint32_t value = 0;
  // The first byte is the lowest: 01 02 00 00 gives 0x0201. The widening to uint32_t comes before
  // the shift, as a byte would otherwise become a signed int and could overflow when shifted by
  // 24.
  for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{in.get_u8()} << shift;
  return value;
}

void put_u32_little(io::obuffer& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.write_u8(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// Reads as far as the op calls for, so a query may be just the four bytes of its op. A set that
// names its unit but has fewer than 12 bytes left comes back without settings_whole. It is not
// refused here, because the caller must first see whether the message is meant for this unit.
ip_config_message ip_config_message::read(const uint8_t* data, std::size_t size) {
  io::ibuffer in(data, size);
  ip_config_message m;
  m.op = get_u32_little(in);
  if (m.op != set) return m;
  for (auto& byte : m.unit) byte = in.get_u8();
  if (in.available() < 12) return m;
  m.address = in.get_u32();
  m.mask = in.get_u32();
  m.gateway = in.get_u32();
  m.settings_whole = true;
  return m;
}

// The codes bound here must be the same as those in command_codes, since both ways of
// unregistering go by that list. The instance is published before the children are made, so it can
// already be found while they are constructed. Both services start ahead of the children too.
system_manager::system_manager() : ip_config_work_(this) {
  bind<&system_manager::get_identity>(0x18, this);
  bind<&system_manager::set_management_server_version>(0x23, this);
  bind<&system_manager::set_management_server_address>(0x13, this);
  bind<&system_manager::get_network_config>(0xEF, this);
  bind<&system_manager::set_network_config>(0xEE, this);
  bind<&system_manager::change_admin_password>(0xDA, this);
  bind<&system_manager::set_date_time>(0xD9, this);
  bind<&system_manager::reset_unit>(0xE2, this);
  bind<&system_manager::get_multicast_address>(0xD8, this);
  bind<&system_manager::set_multicast_address>(0xD7, this);
  bind<&system_manager::get_network_identifier>(0xD6, this);
  bind<&system_manager::set_network_identifier>(0xD5, this);
  publish_instance(this);
  try {
    the_timer_service.start();
    the_fd_watch.start();
    // The children, in the order of the tree: the log manager, the upload
    // manager, the tracking-log manager, the tessel manager, the roaming
    // manager (which makes its own), the status update manager.
    adopt_child(std::make_unique<log_manager>());
    adopt_child(std::make_unique<upload_manager>());
    adopt_child(std::make_unique<tracking_log_manager>());
    adopt_child(std::make_unique<tessel_manager>());
    adopt_child(std::make_unique<drav_manager>());
    adopt_child(std::make_unique<status_update_manager>());
  } catch (...) {
    while (!owned_children_.empty()) owned_children_.pop_back();
    // A constructor that throws gets no destructor call, so what was started is undone here: the
    // children, last one first, then the services in reverse order, then the commands.
    the_fd_watch.stop();
    the_timer_service.stop();
    for (int code : command_codes) multicommand::unregister_handler(code);
    throw;
  }
}

// The services stop before the sockets are closed and the children destroyed, since both depend on
// them. Each step that can throw has its own try, because an exception leaving a destructor ends
// the program and the later steps must still run. After a stop both sockets are already -1 and are
// skipped.
system_manager::~system_manager() {
  try {
    the_fd_watch.stop();
  } catch (...) {
  }
  try {
    the_timer_service.stop();
  } catch (...) {
  }
  if (discovery_socket_ != -1) {
    // The watcher must not keep a registration that names this object.
    try {
      the_fd_watch.remove(discovery_socket_, fd_watch::readable);
    } catch (...) {
    }
    ::close(discovery_socket_);
    discovery_socket_ = -1;
  }
  if (status_socket_ != -1) {
    ::close(status_socket_);
    status_socket_ = -1;
  }
  for (int code : command_codes) multicommand::unregister_handler(code);
  while (!owned_children_.empty()) owned_children_.pop_back();
}

void system_manager::adopt_child(std::unique_ptr<manager> child) {
  child->set_parent(this);
  // The tree gets a plain pointer and owned_children_ the ownership. get() has to come before the
  // move, which leaves child null.
  add_child(child.get());
  owned_children_.push_back(std::move(child));
}

void system_manager::configure(const config_arg& arg) {
  const param_file& file = *arg.params;
  param::read_ipv4(file, ip_address_key, ip_address_);
  param::read_ipv4(file, subnet_mask_key, subnet_mask_);
  param::read_ipv4(file, default_gateway_key, default_gateway_);
  // Read as an int and cut to its low 16 bits when it is handed on below.
  int identifier = 0;
  param::read_int(file, network_identifier_key, identifier);
  uint32_t group = 0;
  param::read_ipv4(file, multicast_address_key, group);
  param::read_bool(file, ethernet_mode_key, ethernet_mode_);
  std::string device;
  param::read_string(file, ethernet_device_key, device);
  // The name becomes an argument of the interface tool and is copied into
  // the kernel's interface request: anything else stops here.
  param::guarded_read(ethernet_device_key, [&] {
    if (!valid_interface_name(device)) throw std::runtime_error("not an interface name");
  });
  // Taken over only after the check, so a refused name leaves the earlier device in place.
  ethernet_device_ = device;

  // Comes after the last read that can fail, so multicommand does not see half of a bad
  // configuration. start opens its sockets later, with these values.
  multicommand::set_interface_address(ip_address_, subnet_mask_);
  multicommand::set_multicast_address(group);
  multicommand::set_network_identifier(static_cast<uint16_t>(identifier));
}

// The order matters: the interface has to have its address before sockets are opened on it, and
// the hardware address is asked for through the discovery socket. With ethernet mode off the
// interface is left as the system set it up.
void system_manager::start() {
  if (ethernet_mode_) apply_interface_settings();
  multicommand::open();
  open_status_socket();
  open_discovery_socket();
  read_hardware_address();
}

void system_manager::stop() {
  try {
    the_fd_watch.remove(discovery_socket_, fd_watch::readable);
  } catch (const std::runtime_error&) {
    // Not registered: the watcher has just posted the handler, which will
    // find its socket gone (or replaced) and leave it alone.
  }
  // The member becomes -1 before the descriptor is closed, so a handler that runs later cannot
  // take a closed number for an open socket. The watch had to go first, because the kernel may
  // give the same number to the next file opened.
  net::close_socket(std::exchange(discovery_socket_, -1));
  net::close_socket(std::exchange(status_socket_, -1));
  multicommand::close();
}

void system_manager::save(param_file& file) {
  param::write_ipv4(file, ip_address_key, ip_address_);
  param::write_ipv4(file, subnet_mask_key, subnet_mask_);
  param::write_ipv4(file, default_gateway_key, default_gateway_);
  // Asked from multicommand, because the commands change these two there and no member here
  // follows them. The ethernet mode and device are not written, as nothing in this class changes
  // them after configure.
  param::write_int(file, network_identifier_key, multicommand::network_identifier());
  param::write_ipv4(file, multicast_address_key, multicommand::multicast_address());
}

ssize_t system_manager::send_to(const void* bytes, std::size_t length, int flags,
                                uint32_t address) {
  // The socket is open between start and stop; outside that time the caller gets an exception, not
  // a silent loss.
  if (status_socket_ == -1) throw net::socket::not_open();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(status_port);
  const ssize_t sent =
      ::sendto(status_socket_, bytes, length, flags, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
  if (sent < 0) {
    // A result of 0 tells the caller that the datagram did not leave but that this is no failure.
    // Other errors are thrown.
    if (net::nothing_transferred(errno)) return 0;
    posix::throw_error(errno);
  }
  return sent;
}

uint16_t system_manager::network_identifier() const { return multicommand::network_identifier(); }

bool system_manager::valid_interface_name(const std::string& name) {
  // IFNAMSIZ counts the terminating zero, so on Linux, where it is 16, a name may have 15
  // characters. A leading '-' would be taken for an option by ifconfig. Alias names such as
  // "eth0:1" pass.
  if (name.empty() || name.size() >= IFNAMSIZ || name[0] == '-') return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

// Returns the function that was set before, so a caller can put it back; null brings back the real
// sleep.
system_manager::pause_fn system_manager::set_pause(pause_fn fn) { return pause_override.exchange(fn); }

void system_manager::pause(int seconds) {
  if (pause_fn fn = pause_override.load()) {
    fn(seconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// The tools' outcomes are not looked at: the sockets that follow show
// whether the interface works.
void system_manager::apply_interface_settings() {
  // The last argument makes run wait for the tool, so the steps follow one another and start is
  // held up for 15 seconds by the pauses alone. Taking an interface down drops its routes, so the
  // default route is added again, and only after "up", because the gateway cannot be reached
  // before.
  process_runner& tools = runner();
  tools.run({"ifconfig", ethernet_device_, "down"}, "", true);
  pause(10);
  tools.run({"ifconfig", ethernet_device_, format_ipv4(ip_address_), "netmask",
             format_ipv4(subnet_mask_)},
            "", true);
  tools.run({"ifconfig", ethernet_device_, "up"}, "", true);
  tools.run({"route", "add", "default", "gw", format_ipv4(default_gateway_)}, "", true);
  pause(5);
}

void system_manager::open_status_socket() {
  // Opening twice would overwrite the member and leak the first descriptor. If the bind below
  // throws, the socket is already in the member, where stop or the destructor finds it.
  if (status_socket_ != -1) throw net::socket::already_open();
  status_socket_ = net::open_udp_socket();
  // Binding fixes the source port as well, so the messages come from the same port number they are
  // sent to.
  net::bind_any(status_socket_, status_port);
}

void system_manager::open_discovery_socket() {
  if (discovery_socket_ != -1) throw net::socket::already_open();
  discovery_socket_ = net::open_udp_socket();
  const int one = 1;
  // Without this option the kernel refuses the replies sent to the broadcast address.
  posix::check(::setsockopt(discovery_socket_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one));
  const int tos = discovery_tos;
  posix::check(::setsockopt(discovery_socket_, IPPROTO_IP, IP_TOS, &tos, sizeof tos));
  net::bind_any(discovery_socket_, discovery_port);
  // Last, so the handler cannot be set off for a socket that is not yet bound.
  the_fd_watch.add(discovery_socket_, fd_watch::readable, &ip_config_work_);
}

void system_manager::read_hardware_address() {
  ifreq request{};
  // Never more than the field holds, its terminating zero kept.
  std::memcpy(request.ifr_name, ethernet_device_.data(),
              std::min(ethernet_device_.size(), sizeof request.ifr_name - 1));
  // The ioctl needs some open socket as a handle and takes the interface from the name in the
  // request, not from the socket. start therefore opens the discovery socket first.
  posix::check(::ioctl(discovery_socket_, SIOCGIFHWADDR, &request));
  std::memcpy(mac_address_.data(), request.ifr_hwaddr.sa_data, mac_address_.size());
}

void system_manager::ip_config_handler() {
  // The descriptor is read from the member when the handler runs, not when it was posted, so after
  // a stop serve is given -1.
  the_fd_watch.serve(discovery_socket_, &ip_config_work_, [this](int) { answer_discovery(); });
}

void system_manager::answer_discovery() {
  uint8_t received[ip_config_message::size];
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  // A longer datagram is cut to the buffer by the receive.
  ssize_t n = ::recvfrom(discovery_socket_, received, sizeof received, 0,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
  if (n < 0) {
    if (!net::nothing_transferred(errno)) posix::throw_error(errno);
    // A wakeup with nothing to read is treated like an empty datagram and ends quietly below.
    n = 0;
  }
  // Our own broadcast replies come back to us.
  if (n == 0 || ntohl(from.sin_addr.s_addr) == ip_address_) return;

  const auto message = ip_config_message::read(received, static_cast<std::size_t>(n));
  switch (message.op) {
    case ip_config_message::query: {
      // The reply is the op, the hardware address, the IP address and the version text. Just the
      // bytes written are sent, not the whole buffer. It goes to the broadcast address, so a
      // requester whose own address does not fit the unit's subnet can hear it too.
      uint8_t built[ip_config_message::size];
      io::obuffer out(built, sizeof built);
      put_u32_little(out, ip_config_message::reply);
      out.write_raw(mac_address_.data(), mac_address_.size());
      out.write_u32(ip_address_);
      out.write_string(version_text());
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
      to.sin_port = htons(discovery_port);
      if (::sendto(discovery_socket_, built, static_cast<std::size_t>(out.pos - built), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
          !net::nothing_transferred(errno))
        posix::throw_error(errno);
      break;
    }
    case ip_config_message::set: {
      // Set messages reach the other units on the network as well. This check comes before the one
      // for missing settings, so a short message meant for another unit is ignored and raises no
      // error here.
      if (message.unit != mac_address_) return;  // another unit's
      if (!message.settings_whole) throw io::underflow();
      ip_address_ = message.address;
      subnet_mask_ = message.mask;
      default_gateway_ = message.gateway;
      // The new addresses are not applied to the running interface here; that is left to what
      // follows the reset. The name is qualified because inside this class a plain reset_unit
      // means the command method.
      the_work_queue.post(new mivo::reset_unit(mivo::reset_unit::soft));
      break;
    }
    default:
      break;
  }
}

// --- commands ---

void system_manager::get_identity(request&, response& out) {
  // Five bytes: for the version 1, 1, 3, 0 the reply is 80 01 03 02 01. The last version byte is
  // left out here, though the discovery reply includes it.
  const int8_t* v = build_info::version();
  out.write_u8(0x80);
  out.write_u8(static_cast<uint8_t>(v[1]));
  out.write_u8(static_cast<uint8_t>(v[2]));
  out.write_u8(2);
  out.write_u8(1);
}

void system_manager::set_management_server_version(request& in, response& out) {
  // Read before the status is written, so a request that is too short does not get a success byte.
  management_server_version_ = in.get_u32();
  out.write_u8(0);
}

void system_manager::set_management_server_address(request& in, response& out) {
  // This is where the registration requests and periodic updates go. save does not write it, so
  // the server has to tell it again after a restart.
  management_server_address_ = in.get_u32();
  out.write_u8(0);
}

void system_manager::get_network_config(request&, response& out) {
  // Twelve bytes, in the same order in which set_network_config reads them.
  out.write_u32(ip_address_);
  out.write_u32(subnet_mask_);
  out.write_u32(default_gateway_);
}

void system_manager::set_network_config(request& in, response&) {
  ip_address_ = in.get_u32();
  subnet_mask_ = in.get_u32();
  default_gateway_ = in.get_u32();
  // Posted rather than run here, so the empty reply can still leave from the old address.
  the_work_queue.post(new mivo::reset_unit(mivo::reset_unit::soft));
  log_event(event::informational, event::system, "Network configuration was modified.");
}

void system_manager::change_admin_password(request& in, response& out) {
  std::string password = in.get_string();
  // Stays in force when the password is refused: the tool is then not run, and the requester gets
  // 1.
  uint32_t status = refused_status;
  if (acceptable_password(password)) {
    // Only on the tool's standard input: never an argument, the
    // environment or the log. Its outcome is not waited for.
    // Built in one allocation: a concatenation would grow (and free,
    // unwiped) buffers that held the password.
    std::string line;
    // "admin:" and the line break add 7 characters, so 8 spare ones keep the appends from
    // allocating again.
    line.reserve(password.size() + 8);
    line.append("admin:").append(password).push_back('\n');
    status = static_cast<uint32_t>(runner().run({"chpasswd"}, line, false));
    // explicit_bzero, because the compiler may drop a plain memset on memory that is not read
    // again.
    explicit_bzero(line.data(), line.size());
  }
  // Outside the if, so a refused password is wiped too.
  explicit_bzero(password.data(), password.size());
  if (status == 0)
    log_event(event::informational, event::system, "Admin password change succeeded!");
  else
    log_event(event::critical, event::system, "Admin password change failed!");
  out.write_u32(status);
}

void system_manager::set_date_time(request& in, response& out) {
  const std::string date = in.get_string();
  const std::string time = in.get_string();
  uint32_t status = refused_status;
  // Both texts are checked before the first tool runs, so a bad time cannot leave the clock half
  // changed.
  if (only_digits_and(date, '/') && only_digits_and(time, ':')) {
    process_runner& tools = runner();
    // The first run's outcome does not matter: the system clock is set
    // from the hardware clock whatever it holds.
    tools.run({"hwclock", "--set", "--date", date + " " + time, "--localtime"}, "", true);
    // This status is the one reported. Both runs take the hardware clock as local time; if one of
    // them took it as UTC, the system clock would be off by the zone's offset.
    status = static_cast<uint32_t>(tools.run({"hwclock", "--hctosys", "--localtime"}, "", true));
  }
  if (status == 0)
    log_event(event::informational, event::system, "Date/Time update successful.");
  else
    log_event(event::critical, event::system, "Date/Time update unsuccessful.");
  out.write_u32(status);
}

void system_manager::reset_unit(request& in, response&) {
  // The requester hears how the unit stood before the reset, registered
  // or not; a send failure leaves here before any reset is posted.
  if (status_update_manager* status = status_update_manager::instance())
    status->send_status(in.sender);
  // Read after the update has been sent: a request of two bytes still brings the requester a
  // status update, then fails here, and no reset is posted.
  const int32_t level = in.get_i32();
  // The reset runs after the (empty) reply to this request has gone out.
  the_work_queue.post(new mivo::reset_unit(level));
}

void system_manager::get_multicast_address(request&, response& out) {
  out.write_u32(multicommand::multicast_address());
}

void system_manager::set_multicast_address(request& in, response&) {
  // Takes effect in multicommand at once and, unlike new unit addresses, posts no reset. The next
  // save picks it up from there.
  multicommand::set_multicast_address(in.get_u32());
  log_event(event::informational, event::system, "ZOR multicast address was modified.");
}

void system_manager::get_network_identifier(request&, response& out) {
  // Goes out as four bytes although the value has 16 bits, the same width the set command reads.
  out.write_u32(multicommand::network_identifier());
}

void system_manager::set_network_identifier(request& in, response&) {
  // The upper half of the number is dropped: 0x00010007 sets 7.
  multicommand::set_network_identifier(static_cast<uint16_t>(in.get_u32()));
  log_event(event::informational, event::system, "Network identifier was modified.");
}

}  // namespace mivo
