// The service-area table, its text file and its wire record.
#pragma once
#include <cstdint>
#include <istream>
#include <map>

#include "framework/io_buffer.hpp"
#include "framework/number.hpp"
#include "framework/service_area.hpp"

namespace mivo {

// Ascending id order is the order of every listing and every load.
using service_area_table = std::map<service_area_id, service_area>;

// Adds the rows of a service-area file to table; an id already present
// keeps its row. A bad row throws and ends the read there: the rows before
// it stay in the table.
void read_service_area_file(std::istream& in, service_area_table& table);

}  // namespace mivo

namespace io {

void write_service_area(obuffer& out, const mivo::service_area& area);

// total, n, then the n rows that the selection picks: skip rows are passed
// first (a negative skip passes none), then at most max are written (a
// negative max writes all the rest). Throws overflow when they do not fit.
void write_service_area_page(obuffer& out, const mivo::service_area_table& table, int32_t skip,
                             int32_t max);

}  // namespace io
