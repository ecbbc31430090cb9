// The OPERATION menu's browsers: the event and tracking logs one record at
// a time, and the service-area table with the manual handoff.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "panel/front_panel.hpp"
#include "panel/record_pages.hpp"
#include "uiclient/client.hpp"
#include "uiclient/value_request.hpp"
#include "uiclient/value_text.hpp"

namespace {

using namespace mivo::multicommand;

constexpr uint8_t read_event_log_code = 0xE5;
constexpr uint8_t read_tracking_log_code = 0xE1;
constexpr uint8_t list_service_areas_code = 0xCE;
constexpr uint8_t manual_handoff_code = 0xDE;

// Rows asked for at once: eight rows with ordinary descriptions fit the
// reply; longer ones are asked for one at a time.
constexpr uint32_t service_block_rows = 8;
const char* const overflow_text = "overflow";

const menu_item view_log_items[] = {{"Event", 1, 0}, {"Tracking", 1, 7}};

// One record of a log: the reply's status checked, its count read; false
// when the log holds nothing at the index.
bool read_one_record(client& c, int index) {
  c.writer().write_i32(index).write_i32(1);
  c.transact();
  io::ibuffer& reply = c.section();
  check_status(reply);
  return static_cast<int32_t>(reply.get_u32()) >= 1;
}

}  // namespace

std::vector<page> front_panel::format_event_log_page(int index) {
  client c(local_daemon, read_event_log_code, local_attempts, local_timeout_ms);
  if (!read_one_record(c, index)) return {end_of_log_page};
  io::ibuffer& reply = c.section();
  event_record e;
  e.time = reply.get_u32();
  e.severity = reply.get_u8();
  e.category = reply.get_u8();
  e.text = reply.get_string();
  return event_pages(e);
}

std::vector<page> front_panel::format_tracking_log_page(int index) {
  client c(local_daemon, read_tracking_log_code, local_attempts, local_timeout_ms);
  if (!read_one_record(c, index)) return {end_of_log_page};
  // What the reply leaves out of the block reads as zeros.
  mivo::uiclient::tracking_entry entry{};
  io::read_tracking_entry(c.section(), entry);
  return tracking_pages(entry);
}

void front_panel::view_log_menu() {
  try {
    while (!display_->screen_saver) {
      switch (display_->positioned_menu("VIEW LOG:", view_log_items)) {
        case 0:
          browse_log(&front_panel::format_event_log_page);
          break;
        case 1:
          browse_log(&front_panel::format_tracking_log_page);
          break;
        default:
          return;
      }
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::browse_log(std::vector<page> (front_panel::*format)(int)) {
  int index = 0;
  std::vector<page> pages = (this->*format)(index);
  while (!display_->screen_saver) {
    lcd_key key = display_->browse_pages_lr(pages);
    if (key == key_exit) return;
    const bool at_end = pages.size() == 1 && pages[0] == end_of_log_page;
    if (key == key_up) {
      if (index > 0) --index;
      pages = (this->*format)(index);
    } else if (key == key_down) {
      if (!at_end) ++index;
      pages = (this->*format)(index);
    }
  }
}

void front_panel::load_service_table() {
  service_areas.clear();
  // One block of rows from skip on; the number of rows it held. An
  // overflow entry comes back as the daemon's error text.
  auto fetch = [this](uint32_t max, uint32_t& total) {
    client c(local_daemon, list_service_areas_code, local_attempts, local_timeout_ms);
    c.writer().write_i32(static_cast<int32_t>(service_areas.size())).write_i32(static_cast<int32_t>(max));
    c.transact();
    io::ibuffer& reply = c.section();
    throw_if_error_reply(reply);
    total = reply.get_u32();
    const uint32_t n = reply.get_u32();
    if (n > max) throw std::runtime_error("Too many service areas in reply");
    for (uint32_t i = 0; i < n; ++i) {
      mivo::uiclient::service_area area;
      io::read_service_area(reply, area);
      service_areas.push_back(std::move(area));
    }
    return n;
  };
  for (;;) {
    uint32_t total = 0;
    uint32_t n = 0;
    try {
      n = fetch(service_block_rows, total);
    } catch (const std::runtime_error& e) {
      if (std::strcmp(e.what(), overflow_text) != 0) throw;
      // A row that alone does not fit fails here, with the same text.
      for (uint32_t i = 0; i < service_block_rows; ++i) {
        uint32_t one = fetch(1, total);
        n += one;
        if (one == 0 || service_areas.size() >= total) break;
      }
    }
    if (n == 0 || service_areas.size() >= total) return;
  }
}

std::vector<page> front_panel::format_service_table_page(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= service_areas.size()) return {end_of_table_page};
  return service_area_pages(service_areas[static_cast<std::size_t>(index)]);
}

void front_panel::service_browser() {
  load_service_table();
  int index = 0;
  std::vector<page> pages = format_service_table_page(index);
  while (!display_->screen_saver) {
    lcd_key key = display_->browse_pages_lr(pages);
    if (key == key_exit) return;
    const bool at_end = pages.size() == 1 && pages[0] == end_of_table_page;
    if (key == key_up) {
      if (index > 0) --index;
      pages = format_service_table_page(index);
    } else if (key == key_down) {
      if (!at_end) ++index;
      pages = format_service_table_page(index);
    } else if (key == key_enter && !at_end) {
      manual_handoff(pages);
    }
  }
}

void front_panel::manual_handoff(const std::vector<page>& pages) {
  lcd_display& d = *display_;
  mivo::uiclient::service_area_id area;
  mivo::from_text(pages.at(0).second, area);
  mivo::uiclient::service_bound_id bound;
  mivo::from_text(d.edit_text("Service Bound:", "1", d.digit_chars), bound);
  const bool force = d.confirm_box("Force Handoff", "Yes/No?");
  const bool manual = d.confirm_box("Automatic Mode", "Disable Yes/No?");
  char question[40];
  std::snprintf(question, sizeof question, " to %u(%u)?", area.value(), bound.value());
  if (!d.confirm_box("Confirm handoff", question)) return;
  client c(local_daemon, manual_handoff_code, local_attempts, local_timeout_ms);
  c.writer().write_u32(area.value()).write_u32(bound.value()).write_u8(force ? 1 : 0).write_u8(manual ? 1 : 0);
  c.transact();
  throw_if_error_reply(c.section());
  const bool accepted = c.section().get_u8() != 0;
  c.close_socket();
  d.message_box("Handoff request", accepted ? "accepted" : "failed");
}
