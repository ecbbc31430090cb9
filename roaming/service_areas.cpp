/*
 * Keeps a table of service areas in memory and ties it to two kinds of files: one text file of
 * rows, and one polygon file per area that goes to the map manager. A load reads the rows first
 * and then walks the table, so the ids in it decide which polygon files are asked for. Uploads
 * parse the temporary file before they touch running state or the stored copy. The commands answer
 * from the table and the map manager, reading their arguments in wire order.
 */
#include "roaming/service_areas.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "framework/errors.hpp"
#include "framework/posix_io.hpp"
#include "framework/event_log.hpp"
#include "roaming/map_files.hpp"
#include "roaming/map_manager.hpp"
#include "framework/upload_handler_fn.hpp"
#include "roaming/upload_path.hpp"

namespace mivo {

namespace {

// Rows go straight into the table passed in, so a throw halfway leaves the earlier ones there. A
// caller that wants all or nothing passes an empty scratch table, as the upload handler does.
void read_table(const std::string& path, service_area_table& table) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("error openeing sif file");
  read_service_area_file(in, table);
}

void report_table_failure(const std::exception& e) {
  log_event(event::warning, event::config,
            std::string(e.what()) + " error while loading service area table");
}

// Decimal digits only, as an unsigned 32-bit number.
bool parse_digits(const char* text, unsigned& out) {
  // Without this check an empty string would skip the loop and pass as 0.
  if (!*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit product cannot wrap. 4294967295 passes and 4294967296 fails on its last digit.
    if (v > 0xFFFFFFFFu) return false;
  }
  out = static_cast<unsigned>(v);
  return true;
}

// The root must bring its own slash: root "/cfg/" and id 7 give "/cfg/service-bounds-7".
std::string bounds_path(const std::string& root, service_area_id id) {
  return root + service_areas::bounds_prefix + std::to_string(id.value());
}

}  // namespace

void service_areas::set_config_root(const std::string& root) {
  std::lock_guard<std::mutex> lock(root_lock_);
  config_root_ = root;
}

std::string service_areas::config_root() const {
  std::lock_guard<std::mutex> lock(root_lock_);
  return config_root_;
}

void service_areas::load_service_areas(const std::string& path) {
  // A missing file is not a failure: the rows already in memory stay, and their polygon files are
  // loaded again.
  if (!posix::missing(path)) {
    try {
      read_table(path, table_);
    } catch (const std::exception& e) {
      // Rows read before the bad one stay; the polygon files wait for a
      // file that reads.
      report_table_failure(e);
      return;
    }
  }
  load_bounds_of_every_area();
}

void service_areas::load_bounds_of_every_area() {
  for (const auto& [id, area] : table_) load_service_bounds(id);
}

// An exception ends here, so one area's bad file does not stop the loop over the others.
void service_areas::load_service_bounds(service_area_id id) {
  map_manager* maps = map_manager::instance();
  if (!maps) return;
  try {
    maps->load_service_bounds(id, bounds_path(config_root(), id));
  } catch (const std::exception&) {
  }
}

// The reference points into the table, so it must not be kept across a clear or a table upload.
const service_area& service_areas::find_service_area(service_area_id id) const {
  auto it = table_.find(id);
  if (it == table_.end()) throw service_area_not_found("service area", id);
  return it->second;
}

bool service_areas::has_service_area(service_area_id id) const { return table_.count(id) != 0; }

void service_areas::clear_service_areas() {
  table_.clear();
  if (map_manager* maps = map_manager::instance(); maps && maps->has_service_bounds())
    maps->clear_service_bounds();
}

// Skip comes before max on the wire. With three rows, skip 1 and max 1 reply with the total 3, the
// count 1 and the second row.
void service_areas::cmd_list_service_areas(multicommand::request& request, multicommand::response& reply) {
  const int32_t skip = request.get_i32();
  const int32_t max = request.get_i32();
  io::write_service_area_page(reply, table_, skip, max);
}

void service_areas::cmd_get_service_area(multicommand::request& request, multicommand::response& reply) {
  const service_area_id id(request.get_u32());
  auto it = table_.find(id);
  if (it == table_.end()) throw std::runtime_error("Invalid service area id requested!");
  reply.write_u32(1);
  io::write_service_area(reply, it->second);
}

void service_areas::cmd_list_service_bounds(multicommand::request& request, multicommand::response& reply) {
  const service_area_id area(request.get_u32());
  std::vector<service_bound> bounds;
  // The table is not consulted: without a map manager the list stays empty and the reply is a
  // single zero count.
  if (map_manager* maps = map_manager::instance()) maps->service_bounds_of(area, bounds);
  reply.write_u32(static_cast<uint32_t>(bounds.size()));
  for (const service_bound& b : bounds) {
    reply.write_u32(b.id.value());
    reply.write_string(b.name);
  }
}

// The strict reading, used for downloads: "service-bounds-007" gives 7, "service-bounds-7x" gives
// false and leaves out untouched.
bool service_areas::bounds_file_number(const char* name, service_area_id& out) {
  const std::size_t n = std::strlen(bounds_prefix);
  if (std::strncmp(name, bounds_prefix, n) != 0) return false;
  unsigned v = 0;
  if (!parse_digits(name + n, v)) return false;
  out = service_area_id(v);
  return true;
}

bool service_areas::service_areas_file_handler(void* context, bool download, const char*, char* path,
                                               int* fd) {
  auto* self = static_cast<service_areas*>(context);
  const std::string target = self->config_root() + file_name;
  if (download) return roaming_upload::fill_path(path, target);

  // Only a file that reads whole replaces the running table and is stored.
  service_area_table fresh;
  try {
    read_table(path, fresh);
  } catch (const std::exception& e) {
    report_table_failure(e);
    return true;
  }
  // The order matters: clearing after the move would drop the new rows, and loading bounds before
  // the move would ask for the old ids.
  self->clear_service_areas();
  self->table_ = std::move(fresh);
  self->load_bounds_of_every_area();
  save_stream_to_file(target, *fd);
  return true;
}

bool service_areas::service_bounds_file_handler(void* context, bool download, const char* name, char* path,
                                                int* fd) {
  auto* self = static_cast<service_areas*>(context);
  if (download) {
    // The path is made from the number alone, so no name reaches outside
    // the configuration folder.
    service_area_id id;
    if (!bounds_file_number(name, id)) return false;
    return roaming_upload::fill_path(path, bounds_path(self->config_root(), id));
  }
  try {
    const std::size_t n = std::strlen(bounds_prefix);
    unsigned v = 0;
    char* end = nullptr;
    errno = 0;
    // Uploads read names more loosely than downloads: strtoul stops at the first non-digit, so
    // "service-bounds-7x" means area 7. The digit test comes first because strtoul would also take
    // leading spaces and a sign.
    const unsigned long parsed =
        std::strncmp(name, bounds_prefix, n) == 0 && name[n] >= '0' && name[n] <= '9'
            ? std::strtoul(name + n, &end, 10)
            : 0;
    // end stays null when strtoul was not called, which marks a name without a number. ERANGE
    // catches overflow of unsigned long, and the comparison catches larger values where that type
    // has 64 bits.
    if (!end || errno == ERANGE || parsed > 0xFFFFFFFFul)
      throw std::runtime_error("unexpected service area boundy filename");
    v = static_cast<unsigned>(parsed);
    const service_area_id id(v);
    // Called only for its exception: an unknown area leaves through the outer catch before the
    // upload is read or stored.
    self->find_service_area(id);
    map_manager* maps = map_manager::instance();
    if (!maps) return true;
    // Only a map that reads whole replaces the area's bounds and is stored.
    service_bound_file fresh;
    try {
      const std::vector<uint8_t> bytes = [&] {
        const int in = posix::check(::open(path, O_RDONLY | O_CLOEXEC));
        try {
          auto all = read_all(in);
          ::close(in);
          return all;
        } catch (...) {
          ::close(in);
          throw;
        }
      }();
      read_sbm(bytes.data(), bytes.size(), fresh);
    } catch (const std::exception& e) {
      log_event(event::warning, event::map,
                std::string(e.what()) + " error while loading service bound map " + std::to_string(v));
      return true;
    }
    // Storing comes before the swap, so if it throws, the outer catch leaves the area's old bounds
    // in use.
    save_stream_to_file(bounds_path(self->config_root(), id), *fd);
    maps->set_service_bounds(id, std::move(fresh));
  } catch (const std::exception&) {
  }
  return true;
}

}  // namespace mivo
