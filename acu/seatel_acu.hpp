// The driver of a Sea Tel antenna control unit: short ASCII commands over
// TCP, one connection per operation, each opened with the unit's greeting
// line. Replies end with the ">" prompt, except the position and heading
// queries, which end with a carriage return.
// ACU-CONFIG: the line-device text, with "|novalidate" as the one option.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "acu/line_device.hpp"

namespace mivo::acu {

// The unit's command texts and reply readers, apart from any connection.
namespace seatel {

// Code 8 "Corrupt response '<reply>'" for a control byte other than tab,
// LF or CR, or a byte of 128 or more.
void check_response_printable(const std::string& reply);

// "%c%04d\r"; a value of more digits is sent with all of them.
std::string setting_command(char letter, int value);
// "mW004\r" for vertical (2), "mW002\r" for horizontal (1), else "mW000\r".
std::string polarity_command(int polarisation);
// A setting is taken when its reply holds "\r\n".
bool acknowledged(const std::string& reply);

// The satellite's longitude as the unit counts it: tenths of a degree
// westward, 0 to 3599.
int longitude_tenths(int32_t micro_degrees);

// "@DDMM,N|S,DDDMM,E|W," and anything after: latitude and longitude in
// micro-degrees. Code 8 "Malformed response '<reply>'" for a wrong byte or
// a value out of range; "unexpected response format" for the last comma.
void parse_position(const std::string& reply, int32_t& latitude, int32_t& longitude);
// Tenths of a degree after the first "H"; code 8 "Invalid response
// received" when there is none or it is beyond a full turn either way.
int parse_heading(const std::string& reply);
// The byte after "m0"; code 8 with failure_text when the reply does not
// start so or holds no number there.
unsigned parse_memory_byte(const std::string& reply, const char* failure_text);
// 0 none, 1 horizontal, 2 vertical from the polarity memory's reply.
int parse_polarity(const std::string& reply);
// The commands of the "rfselect=" words of a satellite's options.
std::vector<std::string> rfselect_commands(const std::string& options);

}  // namespace seatel

class seatel_acu : public line_device {
 public:
  static constexpr unsigned reply_size = 256;
  static constexpr int verify_rounds = 3;

  seatel_acu() : line_device(false) {}

  void release() override;
  void get_position(vessel_position& out) override;
  void set_satellite(const satellite& s) override;
  void get_satellite(satellite& out) override;
  void parse_options(const std::string& options) override;
  void after_connect() override;

  bool validates() const noexcept { return validate; }

 private:
  // One command and its reply, checked for corrupt bytes.
  std::string exchange(const std::string& command, char terminator);
  void get_vessel_position(vessel_position& out);
  void get_heading(vessel_position& out);
  void set_longitude(int tenths);
  void set_polarity(int polarisation);
  void set_frequency(int mhz);
  void set_bandwidth(int khz);
  void send_setting(const std::string& command, const char* failure_text);
  void send_rfselect(const std::string& options);
  unsigned read_memory_byte(char address, const char* failure_text);
  unsigned read_two_bytes(char high, char low, const char* high_text, const char* low_text);
  unsigned get_satellite_longitude();
  unsigned get_frequency();
  unsigned get_baud_rate();
  int getPolang();

  bool validate = true;
};

}  // namespace mivo::acu
