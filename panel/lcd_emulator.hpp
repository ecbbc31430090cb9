// A stand-in for the front-panel LCD module on the far end of a real
// pseudo-terminal: it decodes the packets the program sends, checks their
// CRC, keeps the screen and settings, answers commands and sends key
// reports, and can send corrupt or partial packets on request.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel/lcd_commands.hpp"

class lcd_emulator {
 public:
  struct packet {
    uint8_t type = 0;
    std::vector<uint8_t> data;
  };
  // One Send Data command as it reached the module.
  struct text_write {
    int row = 0;
    int column = 0;
    std::string text;
  };
  struct screen {
    std::array<std::string, 2> rows;
    int cursor_row = 0;
    int cursor_column = 0;
    int cursor_style = -1;
    int contrast = -1;
    int backlight = -1;
    std::array<std::string, 2> boot_rows;
  };

  lcd_emulator();
  ~lcd_emulator();
  lcd_emulator(const lcd_emulator&) = delete;
  lcd_emulator& operator=(const lcd_emulator&) = delete;

  // The pseudo-terminal's path the program opens as its serial port.
  const std::string& device_path() const { return path_; }

  screen state() const;
  std::array<std::string, 2> rows() const { return state().rows; }
  // Every command packet that arrived with a valid CRC, in order.
  std::vector<packet> commands() const;
  std::vector<text_write> writes() const;
  int crc_errors() const;

  // Whether commands are answered, and after how long.
  void set_answering(bool answering);
  void set_reply_delay(std::chrono::milliseconds delay);

  // A press of the key followed by its release.
  void press(lcd_key key);
  void press(std::initializer_list<lcd_key> keys);
  void send_key_code(uint8_t code);
  void send_packet(uint8_t type, const std::vector<uint8_t>& data);
  // The packet with one bit of its CRC flipped.
  void send_corrupt_packet(uint8_t type, const std::vector<uint8_t>& data);
  void send_bytes(const std::vector<uint8_t>& bytes);
  static std::vector<uint8_t> encode(uint8_t type, const std::vector<uint8_t>& data);

  // Waits until everything the program wrote so far has been taken in;
  // false when that took over two seconds.
  bool sync();

 private:
  void run();
  void take_in(const uint8_t* bytes, size_t count);
  void handle(const packet& p);
  void reply(uint8_t type, const std::vector<uint8_t>& data);

  int master_ = -1;
  int slave_ = -1;  // kept open so the line stays up between the program's opens
  int stop_pipe_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable synced_;
  std::mutex write_mutex_;
  std::vector<uint8_t> pending_;
  screen screen_;
  std::vector<packet> commands_;
  std::vector<text_write> writes_;
  int crc_errors_ = 0;
  bool answering_ = true;
  std::chrono::milliseconds reply_delay_{0};
  unsigned sync_sent_ = 0;
  unsigned sync_seen_ = 0;
};
