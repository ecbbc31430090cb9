/*
 * Turns service-area text into rows of a map keyed by id, and writes such rows as binary records.
 * Each number is read with the comma after it, and the first line decides how the rest of a row is
 * split into texts. A bad number or comma throws, which ends the whole read. The page writer puts
 * the total and a row count ahead of the records it selects.
 */
#include "roaming/service_area_table.hpp"

#include <stdexcept>
#include <string>

#include "framework/errors.hpp"

namespace mivo {

namespace {

template <typename T>
void read_number(std::istream& in, T& out) {
  if (!(in >> out)) throw std::runtime_error("invalid number in service area file");
}

void read_comma(std::istream& in) {
  char c = 0;
  if (!(in >> c)) throw std::runtime_error("service area row ends early");
  if (c != ',') throw expected_value<char>(',', c);
}

template <typename T>
void read_field(std::istream& in, T& out) {
  read_number(in, out);
  read_comma(in);
}

}  // namespace

void read_service_area_file(std::istream& in, service_area_table& table) {
  std::string first;
  std::getline(in, first);
  const bool extended = first.find("#sam1") != std::string::npos;
  if (!extended) {
    // Without the header the first line is already a row, so reading restarts at the top. An empty
    // file leaves failbit set, and seekg would do nothing before clear.
    in.clear();
    in.seekg(0);
  }
  // A file that ends after its last row, with or without white space,
  // ends the loop at the top.
  in >> std::ws;
  while (in.good()) {
    service_area row;
    read_field(in, row.id);
    read_field(in, row.spare_a);
    read_field(in, row.frequency);
    read_field(in, row.bandwidth);
    read_field(in, row.orbital_position);
    read_field(in, row.spare_b);
    read_field(in, row.polarisation);
    // The texts are whatever is there, an empty one at the end of the file too.
    if (extended) {
      std::getline(in, row.description, ',');
      std::getline(in, row.options);
    } else {
      std::getline(in, row.description);
    }
    in.clear(in.rdstate() & ~std::ios_base::failbit);
    in >> std::ws;
    // Reached only after the whole row is read, so a row that throws halfway leaves nothing
    // behind.
    table.emplace(row.id, std::move(row));
  }
}

}  // namespace mivo

namespace io {

void write_service_area(obuffer& out, const mivo::service_area& area) {
  out.write_u32(area.id.value());
  out.write_u32(area.spare_a);
  out.write_u32(area.frequency);
  out.write_u32(area.bandwidth);
  out.write_i32(area.orbital_position);
  out.write_i32(area.spare_b);
  out.write_u32(static_cast<uint32_t>(area.polarisation));
  out.write_string(area.description);
  out.write_string(area.options);
}

void write_service_area_page(obuffer& out, const mivo::service_area_table& table, int32_t skip,
                             int32_t max) {
  out.write_u32(static_cast<uint32_t>(table.size()));
  // Keeps room for the row count, which is known only after the loop.
  place_holder<uint32_t> count(out);
  uint32_t n = 0;
  for (const auto& [id, area] : table) {
    if (skip > 0) {
      --skip;
    } else if (max != 0) {
      write_service_area(out, area);
      // A negative max counts away from 0, so the rows keep coming.
      --max;
      ++n;
    }
  }
  count.set(n);
}

}  // namespace io
