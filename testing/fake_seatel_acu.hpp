// A Sea Tel antenna control unit for tests: a greeting line on every
// connection, the position and heading queries answered with the texts the
// test sets, settings acknowledged with "\r\n>" and kept in the unit's
// memory bytes, which "m<address>999\r" reads back as "m0" and three
// digits. Built from the command texts alone; shares nothing with the
// driver.
#pragma once
#include <map>
#include <string>

#include "testing/fake_line_acu.hpp"

namespace drav_test {

class fake_seatel_acu : public fake_line_acu {
 public:
  explicit fake_seatel_acu(int listening_fd);
  ~fake_seatel_acu() override;

  void set_greeting(const std::string& text);
  // Sent as they are, followed by a carriage return.
  void set_position_reply(const std::string& text);
  void set_heading_reply(const std::string& text);
  // The next n settings are acknowledged but not kept.
  void ignore_settings(int n);
  // Read back with 70 added to the polarity code, as some units do.
  void set_polarity_offset(unsigned offset);
  unsigned memory(char address) const;
  void set_memory(char address, unsigned value);

 protected:
  std::string greeting() override;
  bool take_command(std::string& pending, std::string& text) override;
  std::string reply_to(const std::string& text) override;

 private:
  std::string greeting_ = "SEA TEL ACU READY\r\n";
  std::string position_ = "@3745,N,12230,W,";
  std::string heading_ = "H1234";
  std::map<char, unsigned> memory_;
  int ignore_ = 0;
  unsigned polarity_offset_ = 0;
};

}  // namespace drav_test
