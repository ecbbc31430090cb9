/*
 * Turns a severity, category and text into a fixed-size event and appends it to the attached log,
 * or prints it to standard error when no open log takes it. An atomic pointer names the current
 * file and a counter of running loggers lets detach wait until none can still use it. The read and
 * clear functions take their file as an argument and do not go through that pointer.
 */
#include "framework/event_log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace mivo {

namespace {

// Indexed by the event::severity number, so the order must match that enum: 3 gives "Warning".
const char* const severity_names[] = {"Critical", "Major", "Minor", "Warning", "Informational"};
const char* const category_names[] = {"System", "Map", "ACU", "Modem", "Config"};

// log_event runs on any thread; the owner may detach while one is inside.
// Loggers announce themselves before they look at the pointer, so once
// detach has seen none in flight no one can still hold the old file.
std::atomic<event_log_file*> attached{nullptr};
std::atomic<int> in_flight{0};

// Counts down in the destructor, so a logger that leaves by an exception cannot keep detach
// waiting forever.
struct flight {
  flight() { in_flight.fetch_add(1); }
  ~flight() { in_flight.fetch_sub(1); }
};

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

void to_stderr(const event& e) {
  const char* s = severity_name(e.severity);
  const char* c = category_name(e.category);
  // A number outside the table is printed as digits, so severity 7 shows as "7".
  std::string sev = s ? s : std::to_string(e.severity);
  std::string cat = c ? c : std::to_string(e.category);
  std::fprintf(stderr, "event log closed: %s %s: %s\n", sev.c_str(), cat.c_str(),
               e.text_string().c_str());
}

void record(const event& e) {
  flight f;
  event_log_file* file = attached.load();
  if (!file || !file->append_if_open(e)) to_stderr(e);
}

}  // namespace

event event::make(uint32_t time, uint32_t severity, uint32_t category, const char* text) {
  // The empty braces zero the text field, which gives the NUL padding; the copy then fills only
  // the front.
  event e{time, severity, category, {}};
  // The length stops at 80, so a text of 100 characters fills the field and leaves no NUL.
  if (text) std::memcpy(e.text, text, ::strnlen(text, text_size));
  return e;
}

event event::make(uint32_t time, uint32_t severity, uint32_t category, const std::string& text) {
  event e{time, severity, category, {}};
  std::memcpy(e.text, text.data(), std::min(text.size(), text_size));
  return e;
}

std::string event::text_string() const { return std::string(text, ::strnlen(text, text_size)); }

const char* severity_name(uint32_t severity) {
  return severity < std::size(severity_names) ? severity_names[severity] : nullptr;
}

const char* category_name(uint32_t category) {
  return category < std::size(category_names) ? category_names[category] : nullptr;
}

void attach_event_log(event_log_file* file) { attached.store(file); }

void detach_event_log(event_log_file* file) {
  event_log_file* expected = file;
  // Clears the pointer only if it still names this file, so a late detach does not cut off a log
  // attached since.
  attached.compare_exchange_strong(expected, nullptr);
  while (in_flight.load() != 0) std::this_thread::yield();
}

void log_event(uint32_t severity, uint32_t category, const char* text) {
  record(event::make(now(), severity, category, text));
}

void log_event(uint32_t severity, uint32_t category, const std::string& text) {
  record(event::make(now(), severity, category, text));
}

void write_event(io::obuffer& out, const event& e) {
  // Takes 10 bytes plus the text: 4 for the time, 1 each for severity and category, 4 for the
  // count.
  out.write_u32(e.time);
  out.write_u8(static_cast<uint8_t>(e.severity));
  out.write_u8(static_cast<uint8_t>(e.category));
  out.write_bytes_counted(e.text, ::strnlen(e.text, event::text_size));
}

void read_event_log(event_log_file& file, int32_t start, int32_t count, io::obuffer& reply) {
  write_log_page(file, start, count, reply, write_event);
}

void read_event_log(event_log_file& file, io::ibuffer& request, io::obuffer& reply) {
  write_log_page(file, request, reply, write_event);
}

void clear_event_log(event_log_file& file, io::obuffer& reply) {
  file.clear();
  // Appended after the clear, or it would be wiped along with the rest.
  file.append(event::make(now(), event::informational, event::system,
                          "Clear Event Log command invoked."));
  // Written last, so a clear or append that throws leaves no 0 in the reply.
  reply.write_u8(0);
}

}  // namespace mivo
