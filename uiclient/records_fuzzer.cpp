// Feeds arbitrary replies to the record readers: they must throw or consume
// whole records, never read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "uiclient/full_status.hpp"
#include "uiclient/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace mivo;
  auto run = [&](auto read) {
    io::ibuffer in(data, size);
    try {
      while (!in.empty()) read(in);
    } catch (const std::exception&) {
    }
  };
  run([](io::ibuffer& in) {
    uiclient::service_area a;
    io::read_service_area(in, a);
  });
  run([](io::ibuffer& in) {
    uiclient::tracking_entry e{};
    io::read_tracking_entry(in, e);
  });
  run([](io::ibuffer& in) {
    unit_status u;
    read_unit_status(in, u);
  });
  run([](io::ibuffer& in) {
    poll_status p;
    read_poll_status(in, p);
  });
  return 0;
}
