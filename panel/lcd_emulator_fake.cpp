/*
 * Plays the LCD module's side of the serial line. A thread reads the master end of a
 * pseudo-terminal, cuts the bytes into packets, applies commands to a model of the screen and
 * answers them, while the tests send key reports from their own thread. One mutex guards the
 * screen, the logs and the settings; a second keeps packets from the two threads from mixing on
 * the line. sync() sends a numbered ping down the program's side and waits until the reader thread
 * has met it.
 */
#include "panel/lcd_emulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "framework/errors.hpp"

namespace {

// Bit by bit, apart from the link's table, so that the two check each other.
uint16_t module_crc(const uint8_t* bytes, size_t count) {
  // Starts with all bits set, takes the low bit first and returns the complement; both ends must
  // agree on all three.
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

const std::string sync_mark = "SYNC";

}  // namespace

lcd_emulator::lcd_emulator() {
  screen_.rows = {std::string(16, ' '), std::string(16, ' ')};
  screen_.boot_rows = screen_.rows;
  master_ = posix::check(::posix_openpt(O_RDWR | O_NOCTTY));
  // The slave end cannot be opened until it has been granted and unlocked.
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) posix::throw_error(errno);
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) posix::throw_error(errno);
  path_ = name;
  slave_ = posix::check(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK));
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  posix::check(::pipe(stop_pipe_));
  // Started last, because run() uses the descriptors and the screen set up above.
  thread_ = std::thread([this] { run(); });
}

lcd_emulator::~lcd_emulator() {
  char c = 0;
  // The byte wakes the poll in run(), which has no time limit of its own.
  if (::write(stop_pipe_[1], &c, 1) < 0) {
  }
  // The thread must be gone before the descriptors it polls are closed.
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::close(slave_);
  ::close(master_);
}

lcd_emulator::screen lcd_emulator::state() const {
  std::lock_guard lock(mutex_);
  return screen_;
}

std::vector<lcd_emulator::packet> lcd_emulator::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<lcd_emulator::text_write> lcd_emulator::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int lcd_emulator::crc_errors() const {
  std::lock_guard lock(mutex_);
  return crc_errors_;
}

void lcd_emulator::set_answering(bool answering) {
  std::lock_guard lock(mutex_);
  answering_ = answering;
}

void lcd_emulator::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  reply_delay_ = delay;
}

std::vector<uint8_t> lcd_emulator::encode(uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + 4);
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(data.size()));
  for (uint8_t b : data) out.push_back(b);
  // The CRC covers type, length and data, and goes out low byte first, as take_in() reads it. A
  // packet without data is thus four bytes long.
  uint16_t crc = module_crc(out.data(), out.size());
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

void lcd_emulator::press(lcd_key key) {
  send_key_code(static_cast<uint8_t>(key));
  send_key_code(static_cast<uint8_t>(key + 6));  // its release
}

void lcd_emulator::press(std::initializer_list<lcd_key> keys) {
  for (lcd_key k : keys) press(k);
}

void lcd_emulator::send_key_code(uint8_t code) { send_packet(key_activity_report, {code}); }

void lcd_emulator::send_packet(uint8_t type, const std::vector<uint8_t>& data) { send_bytes(encode(type, data)); }

void lcd_emulator::send_corrupt_packet(uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes = encode(type, data);
  // The last byte is the CRC's high half; type, length and data stay right, so the packet fails on
  // its CRC alone.
  bytes.back() ^= 0x01;
  send_bytes(bytes);
}

void lcd_emulator::send_bytes(const std::vector<uint8_t>& bytes) {
  // Held for the whole packet, since a write may take several rounds and a reply could otherwise
  // land in the middle of a key report.
  std::lock_guard lock(write_mutex_);
  size_t done = 0;
  // The master does not block, so a full line is retried in waits of 10 ms, for one second at
  // most; a test cannot hang on a reader that has stopped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
}

bool lcd_emulator::sync() {
  unsigned number;
  {
    std::lock_guard lock(mutex_);
    number = ++sync_sent_;
  }
  // The mark goes through the same line after all the program has written.
  std::vector<uint8_t> data(sync_mark.begin(), sync_mark.end());
  data.push_back(static_cast<uint8_t>(number >> 8));
  data.push_back(static_cast<uint8_t>(number));
  std::vector<uint8_t> bytes = encode(cmd_ping, data);
  // Written to the slave end, the side the program writes to, so the mark queues up behind the
  // program's bytes.
  if (::write(slave_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, which handle() needs to record the number.
  return synced_.wait_for(lock, std::chrono::seconds(2), [&] { return sync_seen_ >= number; });
}

void lcd_emulator::run() {
  pollfd fds[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Checked before the input, so a stop is not held up by a busy line.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      uint8_t buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) take_in(buffer, static_cast<size_t>(n));
    } else if (fds[0].revents) {
      // Hang-up with no program on the line: wait for one.
      ::poll(nullptr, 0, 5);
    }
  }
}

void lcd_emulator::take_in(const uint8_t* bytes, size_t count) {
  // A read can end in the middle of a packet; the rest waits here for the next one.
  pending_.insert(pending_.end(), bytes, bytes + count);
  size_t start = 0;
  // Resynchronises byte by byte, as the module does.
  while (pending_.size() - start >= 4) {
    const uint8_t* p = pending_.data() + start;
    uint8_t length = p[1];
    // The top two bits of the type are its class and are left out of the range check. An
    // impossible header costs one byte, and the search goes on at the next.
    if ((p[0] & 0x3F) > max_packet_number || length > max_packet_data) {
      ++start;
      continue;
    }
    if (pending_.size() - start < length + 4u) break;
    uint16_t crc = static_cast<uint16_t>(p[2 + length] | (p[3 + length] << 8));
    if (module_crc(p, length + 2u) != crc) {
      // Locked for the counter alone: handle() below takes the same mutex. The count is of failed
      // tries, so one mangled packet can add more than one as the search moves through it.
      std::lock_guard lock(mutex_);
      ++crc_errors_;
      ++start;
      continue;
    }
    packet pk{p[0], std::vector<uint8_t>(p + 2, p + 2 + length)};
    start += length + 4u;
    handle(pk);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void lcd_emulator::handle(const packet& p) {
  if ((p.type & 0xC0) != packet_command) return;
  uint8_t number = p.type & 0x3F;
  const std::vector<uint8_t>& d = p.data;
  // The mark is neither logged nor answered, so the tests see just the program's own commands and
  // the program gets no reply it did not ask for.
  if (number == cmd_ping && d.size() == sync_mark.size() + 2 && std::equal(sync_mark.begin(), sync_mark.end(), d.begin())) {
    std::lock_guard lock(mutex_);
    // The number follows the four letters, high byte first: 300 arrives as 1 and 44, and 1 * 256 +
    // 44 is 300.
    sync_seen_ = static_cast<unsigned>(d[4] << 8 | d[5]);
    synced_.notify_all();
    return;
  }
  bool ok = true;
  std::vector<uint8_t> answer;
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(p);
    screen& s = screen_;
    switch (number) {
      case cmd_ping:
        answer = d;
        break;
      case cmd_store_boot_state:
        s.boot_rows = s.rows;
        break;
      case cmd_clear_lcd:
        s.rows = {std::string(16, ' '), std::string(16, ' ')};
        s.cursor_row = s.cursor_column = 0;
        break;
      case cmd_place_cursor:
        ok = d.size() == 2 && d[0] < 16 && d[1] < 2;
        if (ok) {
          s.cursor_column = d[0];
          s.cursor_row = d[1];
        }
        break;
      case cmd_cursor_style:
        ok = d.size() == 1 && d[0] <= 4;
        if (ok) s.cursor_style = d[0];
        break;
      case cmd_contrast:
        ok = d.size() == 1;
        if (ok) s.contrast = d[0];
        break;
      case cmd_backlight:
        ok = d.size() == 1 && d[0] <= 100;
        if (ok) s.backlight = d[0];
        break;
      case cmd_send_data:
        ok = d.size() >= 2 && d[0] < 16 && d[1] < 2;
        if (ok) {
          std::string text(d.begin() + 2, d.end());
          writes_.push_back({d[1], d[0], text});
          // Text past column 15 is dropped, not wrapped: four characters at column 14 change
          // columns 14 and 15. The write log keeps the whole text.
          for (size_t i = 0; i < text.size() && d[0] + i < 16; ++i) s.rows[d[1]][d[0] + i] = text[i];
        }
        break;
      default:
        break;
    }
  }
  // Sent after the lock is released, because reply() takes it again. A command with bad arguments
  // leaves the screen as it was and gets the error class with the same number.
  reply(static_cast<uint8_t>((ok ? packet_reply : packet_error_reply) | number), answer);
}

void lcd_emulator::reply(uint8_t type, const std::vector<uint8_t>& data) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    if (!answering_) return;
    delay = reply_delay_;
  }
  // Sleeps without the lock, so the tests can still read the state, but on the reader thread, so
  // later commands wait as well.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  send_packet(type, data);
}
