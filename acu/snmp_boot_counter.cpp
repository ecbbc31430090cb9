/*
 * Keeps one boot count per engine ID in a small text file. Reading and saving both pass the file
 * through the same checks, so one malformed entry, even another engine's, stops either of them
 * with an exception before anything is written. Entries are matched by their encoded key; the
 * file's keys are not decoded. A save rebuilds the whole text in memory, writes it to a temporary
 * file and swaps that in by rename.
 */
#include "acu/snmp_boot_counter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace mivo::acu {

namespace {

struct entry_line {
  std::string key;
  uint32_t count = 0;
};

[[noreturn]] void damaged(const std::string& path) {
  throw std::runtime_error("Damaged boot counter file " + path);
}

// False when the file is not there; throws when it is there but unreadable.
bool read_whole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("Cannot read boot counter file " + path);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("Cannot read boot counter file " + path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts, while a final newline adds no empty line: "a"
    // and "a\n" both give one line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool is_entry(const std::string& line) { return !line.empty() && line[0] != '#'; }

// The key must have an even, nonzero length, since each ID byte takes two characters, and may use
// just the characters 64 to 79. out is changed only when the whole line is good.
bool parse_entry(const std::string& line, entry_line& out) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || space == 0 || space % 2 != 0) return false;
  for (std::size_t i = 0; i < space; ++i)
    if (line[i] < 64 || line[i] > 64 + 15) return false;
  std::string digits = line.substr(space + 1);
  // split_lines cuts at the line feed alone, so a file with CR LF line ends still has the CR here.
  if (!digits.empty() && digits.back() == '\r') digits.pop_back();
  // Ten digits are enough for the limit and keep v far from overflow; 2147483648 also has ten and
  // is caught by the comparison below.
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max_boot_counter) return false;
  out.key = line.substr(0, space);
  out.count = static_cast<uint32_t>(v);
  return true;
}

// Every line of the file, each entry checked; empty when there is no file.
std::vector<std::string> checked_lines(const std::string& path) {
  std::string text;
  if (!read_whole(path, text)) return {};
  std::vector<std::string> lines = split_lines(text);
  entry_line e;
  for (const auto& line : lines)
    if (is_entry(line) && !parse_entry(line, e)) damaged(path);
  return lines;
}

}  // namespace

std::string boot_counter_key(const std::string& engine_id) {
  std::string out;
  // unsigned char keeps the shifted value within 0 to 15 for bytes from 0x80 up. For 's', 0x73,
  // the nibbles 7 and 3 give the characters 71 and 67, "GC".
  for (unsigned char c : engine_id) {
    out += static_cast<char>(64 + (c >> 4));
    out += static_cast<char>(64 + (c & 0x0f));
  }
  return out;
}

uint32_t get_boot_counter(const std::string& path, const std::string& engine_id) {
  const std::string key = boot_counter_key(engine_id);
  entry_line e;
  for (const auto& line : checked_lines(path))
    if (is_entry(line) && parse_entry(line, e) && e.key == key) return e.count;
  return 0;
}

void save_boot_counter(const std::string& path, const std::string& engine_id, uint32_t count) {
  const std::string key = boot_counter_key(engine_id);
  const std::string mine = key + " " + std::to_string(count > max_boot_counter ? max_boot_counter : count);
  std::string text;
  bool found = false;
  entry_line e;
  for (const auto& line : checked_lines(path)) {
    if (is_entry(line) && parse_entry(line, e) && e.key == key) {
      if (found) continue;  // one entry per engine
      // The new entry takes the place of the engine's first one, which is also the one
      // get_boot_counter would return.
      text += mine + "\n";
      found = true;
    } else {
      text += line + "\n";
    }
  }
  if (!found) text += mine + "\n";

  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("Cannot save boot counter file " + path);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename makes it the real file. Both calls stand left
  // of && so that they run, and the descriptor is closed, even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("Cannot save boot counter file " + path);
  }
}

}  // namespace mivo::acu
