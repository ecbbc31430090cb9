// The pages the log and service-area browsers show for one record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "panel/lcd_display.hpp"
#include "uiclient/records.hpp"

// The only page of a list that has run out.
const page end_of_log_page{"WARNING", "End of Log !"};
const page end_of_table_page{"WARNING", "End of Table !"};

struct event_record {
  uint32_t time = 0;
  uint8_t severity = 0;
  uint8_t category = 0;
  std::string text;
};

std::string severity_text(int severity);
std::string category_text(int category);
std::string polarisation_text(int polarisation);

// "1.450GHz 666.666KHz" from the entry's status block, by modem type;
// "<Exception>" when the block holds a rate or modulation the panel does
// not know, "N/A" for a modem type without a block layout.
std::string carrier_text(const mivo::uiclient::tracking_entry& entry);
// "12.5W"; "n/a" for an entry without a satellite position.
std::string satellite_text(int32_t position);

std::vector<page> event_pages(const event_record& e);
std::vector<page> tracking_pages(const mivo::uiclient::tracking_entry& e);
std::vector<page> service_area_pages(const mivo::uiclient::service_area& a);
