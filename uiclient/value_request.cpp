#include "uiclient/value_request.hpp"

#include <stdexcept>

#include "uiclient/client.hpp"

namespace mivo::multicommand {

namespace {

template <typename T>
struct value_codec;

template <>
struct value_codec<double> {
  static void write(io::obuffer& out, double v) { out.write_double(v); }
  static double read(io::ibuffer& in) { return in.get_double(); }
};

template <>
struct value_codec<unsigned> {
  static void write(io::obuffer& out, unsigned v) { out.write_u32(v); }
  static unsigned read(io::ibuffer& in) { return in.get_u32(); }
};

template <>
struct value_codec<uiclient::ip_address> {
  static void write(io::obuffer& out, const uiclient::ip_address& v) { out.write_u32(v.value); }
  static uiclient::ip_address read(io::ibuffer& in) { return uiclient::ip_address(in.get_u32()); }
};

}  // namespace

// The server's error entry is exactly a first byte 0x80 or 0x81 and one
// string; a value that merely starts with such a byte (an address 128.x.x.x)
// is not one.
void throw_if_error_reply(const io::ibuffer& section) {
  if (section.available() < 5 || (section.pos[0] != 0x80 && section.pos[0] != 0x81)) return;
  io::ibuffer text(section.pos + 1, section.end);
  if (io::ibuffer(text).get_u32() + std::size_t{4} != text.available()) return;
  throw std::runtime_error(text.get_string());
}

template <typename T>
void set_value(uint8_t code, const T& value) {
  client c(local_daemon, code, local_attempts, local_timeout_ms);
  value_codec<T>::write(c.writer(), value);
  // The setters reply with nothing on success, so anything that reads as an
  // error reply is one.
  if (c.transact()) throw_if_error_reply(c.section());
}

template <typename T>
void get_value(uint8_t code, T& value) {
  client c(local_daemon, code, local_attempts, local_timeout_ms);
  c.transact();
  io::ibuffer& s = c.section();
  throw_if_error_reply(s);
  value = value_codec<T>::read(s);
}

template void set_value<double>(uint8_t, const double&);
template void get_value<double>(uint8_t, double&);
template void set_value<unsigned>(uint8_t, const unsigned&);
template void get_value<unsigned>(uint8_t, unsigned&);
template void set_value<uiclient::ip_address>(uint8_t, const uiclient::ip_address&);
template void get_value<uiclient::ip_address>(uint8_t, uiclient::ip_address&);

}  // namespace mivo::multicommand
