// The event log: what happened to the unit, kept in a ring of 511 events on
// disk. Any thread records an event through log_event; the read and clear
// operations here are what the log's commands answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "framework/circular_file.hpp"
#include "framework/io_buffer.hpp"

namespace mivo {

struct event {
  // The daemon stores only these numbers; each user interface has its own
  // texts for them.
  enum severity : uint32_t { critical = 0, major = 1, minor = 2, warning = 3, informational = 4 };
  enum category : uint32_t { system = 0, map = 1, acu = 2, modem = 3, config = 4 };
  static constexpr std::size_t text_size = 80;

  uint32_t time;      // seconds since the epoch
  uint32_t severity;  // 0 to 4
  uint32_t category;  // 0 to 4
  char text[text_size];  // NUL-padded; a full field has no NUL

  // The text is cut to the field; a null text is the empty text.
  static event make(uint32_t time, uint32_t severity, uint32_t category, const char* text);
  static event make(uint32_t time, uint32_t severity, uint32_t category, const std::string& text);
  // The text up to its first NUL, at most the whole field.
  std::string text_string() const;
};
static_assert(sizeof(event) == 92 && std::is_standard_layout_v<event>);
static_assert(offsetof(event, text) == 12);

// "Critical" ... "Informational" and "System" ... "Config"; null for a
// number outside the table.
const char* severity_name(uint32_t severity);
const char* category_name(uint32_t category);

using event_log_file = circular_file<event, 512, 0xDADDEE00>;

// The file log_event appends to. The owner attaches it once it exists and
// detaches it before it goes away; detach waits for appends in flight.
void attach_event_log(event_log_file* file);
void detach_event_log(event_log_file* file);

// Records an event stamped with the system clock. With no log attached, or
// its file closed, the event goes to standard error instead, so shutdown
// paths and early failures never throw for want of a log. A failed write
// to an open log throws posix::error.
void log_event(uint32_t severity, uint32_t category, const char* text);
void log_event(uint32_t severity, uint32_t category, const std::string& text);

// An event on the wire: time, severity and category bytes, counted text.
void write_event(io::obuffer& out, const event& e);

// The reply to the event log read: see write_log_page.
void read_event_log(event_log_file& file, int32_t start, int32_t count, io::obuffer& reply);
// The same, with start and count read from the request in that order.
void read_event_log(event_log_file& file, io::ibuffer& request, io::obuffer& reply);

// Empties the log, leaves the clear itself as its only event and replies 0.
void clear_event_log(event_log_file& file, io::obuffer& reply);

}  // namespace mivo
