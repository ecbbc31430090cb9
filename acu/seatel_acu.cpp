/*
 * Turns satellite and position operations into short text commands and reads the answers back into
 * numbers. The functions in seatel only build and parse text, while the class does the talking: a
 * public operation runs inside transaction, and its commands go through exchange, which writes,
 * reads up to a terminator and rejects corrupt bytes. Setting a satellite sends its values first
 * and then, unless validate is off, reads longitude, polarity and frequency back from the unit's
 * memory. Unreadable replies and refused settings both end as exceptions.
 */
#include "acu/seatel_acu.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mivo::acu {

namespace seatel {

namespace {

// Being noreturn, it can end a branch of a function that returns a value, as in parse_polarity.
[[noreturn]] void bad(const std::string& text) { throw exception(exception::bad_reply, text); }

// strtol's reading of a base-10 number, bounded: false when it overflows.
bool read_long(const char* text, long& out) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one. Text without digits gives 0 and counts as read.
  errno = 0;
  out = std::strtol(text, nullptr, 10);
  return errno != ERANGE;
}

// One coordinate: digits (at most max_digits), ",", one of two letters.
int32_t read_coordinate(const std::string& reply, std::size_t& at, std::size_t max_digits,
                        int max_degrees, char positive, char negative) {
  const std::string malformed = "Malformed response '" + reply + "'";
  long v = 0;
  std::size_t digits = 0;
  while (at < reply.size() && reply[at] >= '0' && reply[at] <= '9') {
    // The limit also keeps v small: five digits fit a long of any size.
    if (++digits > max_digits) bad(malformed);
    v = v * 10 + (reply[at] - '0');
    ++at;
  }
  if (at >= reply.size() || reply[at] != ',') bad(malformed);
  ++at;
  if (at >= reply.size() || (reply[at] != positive && reply[at] != negative)) bad(malformed);
  const bool minus = reply[at] == negative;
  ++at;
  // The last two digits are minutes: 4530 is 45 degrees 30 minutes, which becomes 45,500,000
  // micro-degrees.
  const long degrees = v / 100, minutes = v % 100;
  // The limit itself passes, one minute more does not: 9000 is a valid latitude, 9001 is
  // malformed.
  if (minutes > 59 || degrees > max_degrees || (degrees == max_degrees && minutes > 0))
    bad(malformed);
  // Multiplying before dividing keeps the fraction of a degree; one minute gives 16,666, rounded
  // down. The largest result, 180,000,000, fits 32 bits.
  const long micro = degrees * 1000000 + (minutes * 1000000) / 60;
  return static_cast<int32_t>(minus ? -micro : micro);
}

}  // namespace

void check_response_printable(const std::string& reply) {
  // Read as unsigned, since a plain char may be negative for bytes from 128 up and would then be
  // compared wrongly.
  for (unsigned char c : reply)
    if ((c < 32 && c != 9 && c != 10 && c != 13) || c >= 128)
      bad("Corrupt response '" + reply + "'");
}

std::string setting_command(char letter, int value) {
  // Room for any int: letter, sign, ten digits, carriage return and NUL need 14 bytes. 'T' with 53
  // gives "T0053" and the return.
  char text[32];
  std::snprintf(text, sizeof text, "%c%04d%c", letter, value, '\r');
  return text;
}

std::string polarity_command(int polarisation) {
  const char* code = polarisation == 2 ? "004" : polarisation == 1 ? "002" : "000";
  return std::string("mW") + code + "\r";
}

bool acknowledged(const std::string& reply) { return reply.find("\r\n") != std::string::npos; }

int longitude_tenths(int32_t micro_degrees) {
  // East is positive in the record but the unit counts westward, hence the sign change. 5,250,000
  // becomes 52 after truncation, then -52, and the loop below makes it 3548; -75,500,000 becomes
  // 755 directly.
  int v = -(micro_degrees / 100000);
  while (v < 0) v += 3600;
  while (v > 3599) v -= 3600;
  return v;
}

void parse_position(const std::string& reply, int32_t& latitude, int32_t& longitude) {
  if (reply.empty() || reply[0] != '@') bad("Malformed response '" + reply + "'");
  std::size_t at = 1;
  // Parsed into locals so that a fault further on leaves the caller's values alone.
  // "@4030,N,07345,W," gives 40,500,000 and -73,750,000.
  const int32_t lat = read_coordinate(reply, at, 4, 90, 'N', 'S');
  if (at >= reply.size() || reply[at] != ',') bad("Malformed response '" + reply + "'");
  ++at;
  const int32_t lon = read_coordinate(reply, at, 5, 180, 'E', 'W');
  if (at >= reply.size() || reply[at] != ',') bad("unexpected response format");
  latitude = lat;
  longitude = lon;
}

int parse_heading(const std::string& reply) {
  const auto h = reply.find('H');
  long v = 0;
  // The missing "H" must be tested first, because npos cannot be used as an offset. The bound of
  // 3600 keeps the later conversion to micro-degrees within 32 bits.
  if (h == std::string::npos || !read_long(reply.c_str() + h + 1, v) || v > 3600 || v < -3600)
    bad("Invalid response received");
  return static_cast<int>(v);
}

unsigned parse_memory_byte(const std::string& reply, const char* failure_text) {
  if (reply.compare(0, 2, "m0") != 0) bad(failure_text);
  // The prefix test has shown at least two characters, so substr cannot throw even when nothing
  // follows. At most three digits are taken, and the mask below keeps the low byte of their value.
  const std::string digits = reply.substr(2, 3);
  unsigned v = 0;
  if (std::sscanf(digits.c_str(), "%u", &v) != 1) bad(failure_text);
  return v & 0xff;
}

int parse_polarity(const std::string& reply) {
  const char* const text = "Invalid ACU response: getPolang()";
  const auto m = reply.find('m');
  long n = 0;
  if (m == std::string::npos || !read_long(reply.c_str() + m + 1, n)) bad(text);
  // Replies above 70 are folded onto the same codes: 74 reads as 4, vertical.
  if (n > 70) n -= 70;
  switch (n) {
    case 0: return 0;
    case 2: return 1;
    case 4: return 2;
    default: bad(text);
  }
}

std::vector<std::string> rfselect_commands(const std::string& options) {
  std::vector<std::string> out;
  std::istringstream words(options);
  std::string word;
  // Words of other kinds are skipped. "rfselect=A1 lnb=2 rfselect=B" gives the two commands "A1"
  // and "B", in that order, each with a carriage return.
  while (words >> word)
    if (word.compare(0, 9, "rfselect=") == 0) out.push_back(word.substr(9) + "\r");
  return out;
}

}  // namespace seatel

void seatel_acu::release() { delete this; }

// Only the exact word is taken; other text throws and leaves validate as it was.
void seatel_acu::parse_options(const std::string& options) {
  if (options.empty())
    validate = true;
  else if (options == "novalidate")
    validate = false;
  else
    throw std::runtime_error("Unexpected device option(s).");
}

void seatel_acu::after_connect() {
  char greeting[reply_size];
  // The greeting has to be consumed here, or the first command would read it as its reply. Its
  // content is not examined.
  read_until(greeting, sizeof greeting, '\n');
}

// The terminator must be the one the unit uses for this command: a carriage return for position
// and heading, ">" for the rest.
std::string seatel_acu::exchange(const std::string& command, char terminator) {
  write(command.c_str());
  char reply[reply_size];
  read_until(reply, sizeof reply, terminator);
  std::string text(reply);
  seatel::check_response_printable(text);
  return text;
}

void seatel_acu::get_position(vessel_position& out) {
  transaction([&] {
    get_vessel_position(out);
    get_heading(out);
  });
}

void seatel_acu::get_vessel_position(vessel_position& out) {
  int32_t latitude = 0, longitude = 0;
  seatel::parse_position(exchange("?@\r", '\r'), latitude, longitude);
  out.latitude = latitude;
  out.longitude = longitude;
}

void seatel_acu::get_heading(vessel_position& out) {
  const int tenths = seatel::parse_heading(exchange("H", '\r'));
  // Tenths to micro-degrees: 1805 becomes 180,500,000.
  out.heading = tenths * 100000;
  out.fourth = 0;
}

void seatel_acu::send_setting(const std::string& command, const char* failure_text) {
  if (!seatel::acknowledged(exchange(command, '>')))
    throw exception(exception::refused, failure_text);
}

void seatel_acu::set_longitude(int tenths) {
  send_setting(seatel::setting_command('T', tenths), "Failed to set Longitude");
}
void seatel_acu::set_polarity(int polarisation) {
  send_setting(seatel::polarity_command(polarisation), "Failed to set Polarity");
}
void seatel_acu::set_frequency(int mhz) {
  send_setting(seatel::setting_command('c', mhz), "Failed to set Frequency");
}
void seatel_acu::set_bandwidth(int khz) {
  send_setting(seatel::setting_command('d', khz), "Failed to set Bandwidth");
}

void seatel_acu::send_rfselect(const std::string& options) {
  // The replies are checked for corrupt bytes but need no acknowledgement.
  for (const auto& command : seatel::rfselect_commands(options)) exchange(command, '>');
}

void seatel_acu::set_satellite(const satellite& s) {
  transaction([&] {
    const int tenths = seatel::longitude_tenths(s.longitude);
    // Whole megahertz are sent and later compared, so 1,450,700,000 Hz is set and verified as
    // 1450.
    const int mhz = s.frequency / 1000000;
    set_longitude(tenths);
    set_polarity(s.polarisation);
    set_frequency(mhz);
    set_bandwidth(s.bandwidth / 1000);
    if (!s.options.empty()) send_rfselect(s.options);
    // Leaves the lambda, not the transaction around it.
    if (!validate) return;
    // Reads up to three times and resends after each mismatch, so a setting the unit takes over
    // late can still pass.
    auto verify = [](auto read, auto expected, auto resend) {
      for (int round = 0; round < verify_rounds; ++round) {
        if (read() == expected) return;
        resend();
      }
      throw exception(exception::refused, "Parameter set/get verify failed");
    };
    // The cast makes both sides int; tenths is already within 0 to 3599, the form in which the
    // unit reports it.
    verify([&] { return static_cast<int>(get_satellite_longitude()); }, tenths,
           [&] { set_longitude(tenths); });
    // Passes for 0, 1 and 2, the values parse_polarity can return.
    verify([&] { return getPolang(); }, s.polarisation, [&] { set_polarity(s.polarisation); });
    verify([&] { return static_cast<int>(get_frequency()); }, mhz, [&] { set_frequency(mhz); });
  });
}

unsigned seatel_acu::read_memory_byte(char address, const char* failure_text) {
  const std::string command = std::string("m") + address + "999\r";
  return seatel::parse_memory_byte(exchange(command, '>'), failure_text);
}

unsigned seatel_acu::read_two_bytes(char high, char low, const char* high_text,
                                    const char* low_text) {
  // A separate statement fixes the order of the two exchanges, which operands of one expression
  // would not. Bytes 13 and 220 give 3548.
  const unsigned h = read_memory_byte(high, high_text);
  return h * 256 + read_memory_byte(low, low_text);
}

unsigned seatel_acu::get_satellite_longitude() {
  return read_two_bytes('h', 'i', "Invalid response while reading MSB Satellite Longitude",
                        "Invalid response while reading LSB Satellite Longitude");
}
unsigned seatel_acu::get_frequency() {
  return read_two_bytes('q', 'r', "Invalid response while reading MSB frequency",
                        "Invalid response while reading LSB frequency");
}
unsigned seatel_acu::get_baud_rate() {
  return read_two_bytes('s', 't', "Invalid response while reading MSB baud rate",
                        "Invalid response while reading LSB baud rate");
}

int seatel_acu::getPolang() { return seatel::parse_polarity(exchange("mW999\r", '>')); }

void seatel_acu::get_satellite(satellite& out) {
  transaction([&] {
    const unsigned tenths = get_satellite_longitude();
    const int polarisation = getPolang();
    const unsigned mhz = get_frequency();
    // The division drops the remainder before scaling: 10001 gives 2500, stored as 2,500,000.
    const unsigned rate = get_baud_rate() / 4;
    // Westward tenths back to east-positive micro-degrees in (-180, 180].
    const long west = static_cast<long>(tenths % 3600);
    out.longitude = static_cast<int32_t>((west > 1800 ? 3600 - west : -west) * 100000);
    out.polarisation = polarisation;
    // Two bytes of MHz can exceed the record's hertz.
    if (mhz > 2147) throw exception(exception::bad_reply, "Invalid frequency");
    // 2147 MHz is 2,147,000,000, the last whole megahertz that fits a signed 32-bit value.
    out.frequency = static_cast<int32_t>(mhz * 1000000);
    out.bandwidth = static_cast<int32_t>(rate * 1000);
  });
}

}  // namespace mivo::acu
