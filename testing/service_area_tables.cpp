/*
 * Prepares the service-area files of a test installation, then asks the running daemon for them
 * and decodes its big-endian answers. The installer must run before the daemon reads its
 * configuration. The listing functions send one request through ask and walk the answer with a
 * reader whose position moves forward past what it has taken, so fields must be read in wire
 * order, unwanted ones included.
 */
#include "testing/service_area_tables.hpp"

#include <stdexcept>

namespace drav_test {

uint8_t reply_reader::u8() {
  if (at + 1 > data.size()) throw std::runtime_error("reply ends early");
  return data[at++];
}

uint32_t reply_reader::u32() {
  if (at + 4 > data.size()) throw std::runtime_error("reply ends early");
  const uint32_t v = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) |
                     uint32_t{data[at + 3]};
  at += 4;
  return v;
}

std::string reply_reader::text() {
  const uint32_t n = u32();
  // u32 has left the position within the data, so this subtraction cannot wrap, while adding a
  // huge length to the position could.
  if (n > data.size() - at) throw std::runtime_error("text beyond the reply");
  std::string s(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  at += n;
  return s;
}

void install_service_areas(const installation& inst, const std::string& data_dir, int extra) {
  std::string table = read_file(data_dir + "/config/service-areas");
  for (int k = 0; k < extra; ++k)
    table += std::to_string(201 + k) + ",0,1500000000,2000000," + std::to_string(k * 1000000) +
             ",0,2,Coastal block " + std::to_string(k) + " of the long northern route,skew=" + std::to_string(k) +
             " slb=3 power=low\n";
  inst.put("config/service-areas", table);
  for (const char* area : {"101", "102", "103"})
    inst.put(std::string("config/service-bounds-") + area, read_file(data_dir + "/config/service-bounds-" + area));
}

// The rows received so far serve as the next start index: with 6 rows the requests start at 0 and
// 4. An answer without rows also ends the loop, even if the total promises more.
std::vector<listed_area> listed_areas() {
  std::vector<listed_area> out;
  for (;;) {
    const bytes reply = ask(0xCE, cat({be32(static_cast<uint32_t>(out.size())), be32(4)}));
    reply_reader r{reply};
    const uint32_t total = r.u32(), n = r.u32();
    for (uint32_t k = 0; k < n; ++k) {
      listed_area a;
      a.id = r.u32();
      r.u32();
      a.frequency = r.u32();
      a.bandwidth = r.u32();
      a.orbit = r.i32();
      r.u32();
      a.polarisation = r.u32();
      a.description = r.text();
      a.options = r.text();
      out.push_back(a);
    }
    if (n == 0 || out.size() >= total) return out;
  }
}

std::vector<std::pair<uint32_t, std::string>> listed_bounds(uint32_t area) {
  const bytes reply = ask(0xD1, be32(area));
  reply_reader r{reply};
  std::vector<std::pair<uint32_t, std::string>> out;
  for (uint32_t n = r.u32(); n > 0; --n) {
    const uint32_t id = r.u32();
    // The id is read in a statement of its own because argument evaluation order is unspecified.
    out.emplace_back(id, r.text());
  }
  return out;
}

}  // namespace drav_test
