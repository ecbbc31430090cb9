/*
 * Emulates the unit as a table of memory bytes behind a text protocol. take_command splits the
 * input into commands, and reply_to answers queries from the set texts, stores settings in memory_
 * and reads them back on request. The test changes the same state under mutex_; reply_to does not
 * lock, so its caller must hold the mutex.
 */
#include "testing/fake_seatel_acu.hpp"

#include <cstdio>
#include <cstdlib>

namespace drav_test {

fake_seatel_acu::fake_seatel_acu(int listening_fd) : fake_line_acu(listening_fd) { start(); }

fake_seatel_acu::~fake_seatel_acu() { stop(); }

void fake_seatel_acu::set_greeting(const std::string& text) {
  std::lock_guard lock(mutex_);
  greeting_ = text;
}
void fake_seatel_acu::set_position_reply(const std::string& text) {
  std::lock_guard lock(mutex_);
  position_ = text;
}
void fake_seatel_acu::set_heading_reply(const std::string& text) {
  std::lock_guard lock(mutex_);
  heading_ = text;
}
void fake_seatel_acu::ignore_settings(int n) {
  std::lock_guard lock(mutex_);
  ignore_ = n;
}
void fake_seatel_acu::set_polarity_offset(unsigned offset) {
  std::lock_guard lock(mutex_);
  polarity_offset_ = offset;
}
// An address never written reads as 0, the same as one holding 0.
unsigned fake_seatel_acu::memory(char address) const {
  std::lock_guard lock(mutex_);
  auto it = memory_.find(address);
  return it == memory_.end() ? 0 : it->second;
}
void fake_seatel_acu::set_memory(char address, unsigned value) {
  std::lock_guard lock(mutex_);
  memory_[address] = value;
}

std::string fake_seatel_acu::greeting() { return greeting_; }

// "H" is the one command without a carriage return.
bool fake_seatel_acu::take_command(std::string& pending, std::string& text) {
  if (pending.empty()) return false;
  // Checked before the search for a carriage return, as waiting for one would hold this command
  // back.
  if (pending[0] == 'H') {
    text.assign(1, 'H');
    pending.erase(pending.begin());
    return true;
  }
  const auto cr = pending.find('\r');
  if (cr == std::string::npos) return false;
  text = pending.substr(0, cr + 1);
  pending.erase(0, cr + 1);
  return true;
}

std::string fake_seatel_acu::reply_to(const std::string& text) {
  if (text == "?@\r") return position_ + "\r";
  if (text == "H") return heading_ + "\r";
  const std::string body = text.substr(0, text.size() - 1);
  std::string ack = body;
  ack.append("\r\n>");
  // Stores a 16-bit value as two bytes, high first: "T1234" puts 4 in 'h' and 210 in 'i'. While
  // ignore_ is above zero it uses up one count instead, and the command is still acknowledged.
  auto keep = [&](char high, char low, unsigned v) {
    if (ignore_ > 0) {
      --ignore_;
      return;
    }
    memory_[high] = (v >> 8) & 0xff;
    memory_[low] = v & 0xff;
  };
  // Must stay ahead of the "mW" setting below, which would otherwise take the query "mW999" as a
  // setting of 999.
  if (body.size() == 5 && body[0] == 'm' && body.substr(2) == "999") {
    unsigned v = memory_[body[1]];
    // The offset goes into the reply only: with 34 stored and an offset of 70 the reply is
    // "m0104", while memory('W') still gives 34.
    if (body[1] == 'W') v += polarity_offset_;
    char reply[32];
    std::snprintf(reply, sizeof reply, "m0%03u\r\n>", v);
    return reply;
  }
  if (body.size() == 5 && body.compare(0, 2, "mW") == 0) {
    if (ignore_ > 0)
      --ignore_;
    else
      memory_['W'] = static_cast<unsigned>(std::atoi(body.c_str() + 2));
    return ack;
  }
  if (!body.empty() && (body[0] == 'T' || body[0] == 'c' || body[0] == 'd')) {
    const unsigned v = static_cast<unsigned>(std::atoi(body.c_str() + 1));
    if (body[0] == 'T') keep('h', 'i', v);
    if (body[0] == 'c') keep('q', 'r', v);
    if (body[0] == 'd') memory_['d'] = v;
    return ack;
  }
  return ack;  // rfselect and anything else: acknowledged
}

}  // namespace drav_test
