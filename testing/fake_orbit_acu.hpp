// An Orbit AL-7xxx controller for tests, on one held connection: commands
// "$0c[rw]/path[/value]$\n", replies "$Y:" and the value (or "$N:" and
// the reason) ended by a NUL, the IMU status reply "$Y:<status>,<seconds
// left>" ended by 0xFF. Keeps what was set; the IMU time left and the mode
// are the test's. Built from the command texts alone; shares nothing with
// the driver.
#pragma once
#include <map>
#include <string>

#include "testing/fake_line_acu.hpp"

namespace drav_test {

class fake_orbit_acu : public fake_line_acu {
 public:
  explicit fake_orbit_acu(int listening_fd);
  ~fake_orbit_acu() override;

  void set_imu(char status, int seconds_left);
  void set_mode(const std::string& mode);
  // The value texts the reads answer with ("ship" is "lat,lon").
  void set_value(const std::string& path, const std::string& value);
  std::string value(const std::string& path) const;
  // Commands whose text holds part are refused with reason.
  void refuse(const std::string& part, const std::string& reason);
  void accept_all();

 protected:
  bool take_command(std::string& pending, std::string& text) override;
  std::string reply_to(const std::string& text) override;

 private:
  char imu_status_ = 'A';
  int imu_left_ = 0;
  std::string mode_ = "stept";
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> refusals_;
};

}  // namespace drav_test
