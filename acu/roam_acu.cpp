#include "acu/roam_acu.hpp"

#include <algorithm>
#include <cstring>

#include "framework/errors.hpp"

namespace mivo::acu {

namespace roam {

void message::start(uint8_t sequence_) {
  sequence = sequence_;
  out = io::obuffer(request, datagram_size);
  out.write_u8(static_cast<uint8_t>(command)).write_u8(sequence);
}

bool message::accept(std::size_t n) {
  n = std::min(n, datagram_size);
  if (n < header_size) return false;
  if ((reply[0] & reply_flag) == 0) return false;
  if (reply[1] != sequence) return false;
  in = io::ibuffer(reply + header_size, reply + n);
  return true;
}

void message::check_status() const {
  if (status() == 0) return;
  const auto* text = reinterpret_cast<const char*>(in.pos);
  const auto* nul = static_cast<const char*>(std::memchr(text, '\0', in.available()));
  const std::size_t length = nul ? static_cast<std::size_t>(nul - text) : in.available();
  throw exception(status(), std::to_string(status()) + " : " + std::string(text, length));
}

void read_position(io::ibuffer& in, vessel_position& out) {
  in.check_available(13);
  in.get_u8();
  const int32_t longitude = in.get_i32();
  const int32_t latitude = in.get_i32();
  const int32_t heading = in.get_i32();
  // The rest is text the daemon has no use for.
  in.pos = in.end;
  out.longitude = longitude;
  out.latitude = latitude;
  out.heading = heading;
}

void read_identity(io::ibuffer& in, identity_texts& out) {
  // Only so much is taken as the identity; more, and more than five
  // fields, are dropped.
  constexpr std::size_t longest = 255;
  const std::string text(reinterpret_cast<const char*>(in.pos), std::min(in.available(), longest));
  in.pos = in.end;
  identity_texts fields;
  std::size_t found = 0;
  std::size_t start = 0;
  while (start <= text.size() && found < fields.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) fields[found++] = text.substr(start, comma - start);
    start = comma + 1;
  }
  if (found > 0) out = fields;
}

std::string satellite_text(const satellite& s) {
  std::string text = "trkFreq = " + std::to_string(s.frequency) + "\n";
  text += "trkWidth = " + std::to_string(s.bandwidth) + "\n";
  text += s.polarisation == 1 ? "txPol = H\n" : s.polarisation == 2 ? "txPol = V\n" : "txPol = N\n";
  text += s.options;
  return text;
}

}  // namespace roam

namespace {

constexpr const char* interface_word = "udp";
constexpr const char* whitespace = " \t\n\v\f\r";

// Where the first word of the text ends, after checking that it is "udp".
std::size_t behind_interface_word(const std::string& text) {
  const auto first = text.find_first_not_of(whitespace);
  if (first == std::string::npos) throw std::runtime_error("Invalid ROAM interface");
  auto end = text.find_first_of(whitespace, first);
  if (end == std::string::npos) end = text.size();
  if (text.compare(first, end - first, interface_word) != 0)
    throw std::runtime_error("Invalid ROAM interface");
  return end;
}

}  // namespace

void roam_acu::release() { delete this; }

void roam_acu::configure(const std::string& text) {
  // The word alone, without even a separator behind it, is no endpoint:
  // the string library's out_of_range says so.
  (void)text.substr(behind_interface_word(text) + 1);
  configuration_ = text;
  if (transport_) {
    close();
    open();
  }
}

void roam_acu::get_address(std::string& out) { out = configuration_; }

void roam_acu::open() {
  if (transport_) throw net::socket::already_open();
  const std::string endpoint_text = configuration_.substr(behind_interface_word(configuration_));
  transport_.reset(new roam::udp_transport(endpoint_text));

  try {
    roam::message m(roam::identity_command);
    begin_request(m);
    transact(m);
    roam::read_identity(m.in, identity_);
  } catch (const std::exception&) {
    // A controller that does not say who it is can still be used.
  }
}

void roam_acu::close() { transport_.reset(); }

void roam_acu::get_position(vessel_position& out) {
  roam::message m(roam::position_command);
  begin_request(m);
  m.out.write_u8(0);
  transact(m);
  roam::read_position(m.in, out);
}

void roam_acu::set_satellite(const satellite& s) {
  const std::string text = roam::satellite_text(s);
  roam::message m(roam::satellite_command);
  begin_request(m);
  m.out.write_i32(s.longitude);
  m.out.write_raw(text.data(), text.size());
  transact(m);
}

void roam_acu::get_satellite(satellite&) {
  throw roam::exception(1, "get_satellite() has been deprecated!");
}

void roam_acu::begin_request(roam::message& m) {
  if (!transport_) throw net::socket::not_open();
  ++sequence_;
  m.start(sequence_);
}

void roam_acu::transact(roam::message& m) {
  // Late answers to earlier requests must not be taken for this one's.
  transport_->drain();
  for (int sends = 0; sends < max_sends; ++sends) {
    transport_->send(m.request, m.request_size());
    int n = 0;
    try {
      n = transport_->receive(m.reply, sizeof m.reply);
    } catch (const timeout&) {
      continue;
    }
    // A stale, short or non-reply datagram asks for the request again at once.
    if (m.accept(static_cast<std::size_t>(n))) {
      m.check_status();
      return;
    }
  }
  throw timeout();
}

}  // namespace mivo::acu
