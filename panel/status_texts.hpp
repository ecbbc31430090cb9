// The texts the front panel shows for the unit's state: the idle screen's
// status line, the values of the status pages and the About rows.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "framework/build_info.hpp"
#include "framework/service_area_status.hpp"
#include "uiclient/full_status.hpp"

// Before the first poll, and after a poll that failed.
inline constexpr const char* status_text_initial = "Tx:? SA:";
inline constexpr const char* status_text_unknown = "Tx:?   SA:?";

// "Tx:On SA:3(1)".
std::string status_text(const mivo::service_area_status& s);

// "Lon: 12.345678 Lat: -3.500000", then the coordinated area and value when
// there are any.
std::string position_text(const mivo::unit_status& u);
std::string heading_text(int32_t heading);
// "75% succeeded (3/4)", "25% failed (1/4), Timeout" or "N/A".
std::string poll_text(const mivo::poll_status& p);
// "10.0.0.5 (1.2.3)", or "unknown" without an address.
std::string server_text(uint32_t address, uint32_t version);
// "1 d 01:01:01".
std::string uptime_text(uint32_t seconds);
// "010170 00:00:00".
std::string last_poll_text(uint32_t seconds);

// "Ver 1.3.0.921" and "11/2/2010".
std::pair<std::string, std::string> about_rows(const int8_t* version, const char* revision,
                                               const build_info::calendar_date& date);
