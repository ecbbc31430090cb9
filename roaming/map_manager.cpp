/*
 * Keeps the service bounds by area, the coordinated areas and the shoreline, and answers from them
 * which bounds hold a position and whether transmission is allowed there. Configuration loads the
 * shoreline and the coordinated areas, and an upload can replace the latter. Changes to the
 * service bounds only mark the search index stale; the next candidate search rebuilds it. The
 * transmit check and the position query pick the governing area in the same way, so they agree on
 * it.
 */
#include "roaming/map_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "admin/upload/upload_manager.hpp"
#include "framework/errors.hpp"
#include "framework/posix_io.hpp"
#include "framework/event_log.hpp"
#include "framework/param_values.hpp"
#include "framework/upload_handler_fn.hpp"
#include "roaming/drav_manager.hpp"
#include "roaming/upload_path.hpp"

namespace mivo {

namespace {

std::list<coordinated_area> read_coordinated_areas_at(const std::string& path) {
  posix::descriptor fd(posix::check(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  std::list<coordinated_area> areas;
  read_coordinated_area_file(fd.get(), areas);
  return areas;
}

}  // namespace

// The upload handler is added only if an upload manager exists by now. The destructor takes back
// both registrations.
map_manager::map_manager() {
  bind<&map_manager::cmd_position_query>(position_query_code, this);
  publish_instance(this);
  if (upload_manager* uploads = upload_manager::instance())
    uploads->add_handler(coordinated_areas_name, &coordinated_areas_file_handler, this);
}

map_manager::~map_manager() {
  if (upload_manager* uploads = upload_manager::instance())
    uploads->remove_handler(coordinated_areas_name, &coordinated_areas_file_handler, this);
  multicommand::unregister_handler(position_query_code);
}

void map_manager::configure(const config_arg& arg) {
  const param_file& params = *arg.params;
  if (arg.initial || params.is_changed(shoreline_data_key.name, 0) ||
      params.is_changed(shoreline_index_key.name, 0)) {
    param::read_string(params, shoreline_data_key, shoreline_data_path_);
    param::read_string(params, shoreline_index_key, shoreline_index_path_);
    shoreline_.open(shoreline_index_path_, shoreline_data_path_);
  }
  if (arg.initial || params.is_changed(coordinated_area_map_key.name, 0)) {
    // Without the map, transmission is governed by the shore alone.
    try {
      std::string path;
      param::read_string(params, coordinated_area_map_key, path);
      // Stored before the load, so an upload has its target even when the present file is missing
      // or damaged.
      set_coordinated_area_map_path(path);
      load_coordinated_areas(path);
    } catch (const std::exception&) {
    }
  }
}

void map_manager::find_candidates(const geo_point& position, std::vector<candidate>& out) const {
  out.clear();
  // Built at the first search after a change, so loading many areas in a row costs one build.
  if (index_stale_) {
    index_.build(service_bounds_);
    index_stale_ = false;
  }
  bool any = false;
  service_area_id last;
  index_.for_each(position, [&](const bound_index::ref& r) {
    // One hit per area is enough. Only the last area added is compared, so this relies on the
    // index giving an area's bounds one after another. Before the first hit last names no real
    // area, hence any.
    if (any && r.area == last) return;
    if (r.boundary->contains(position)) {
      out.push_back({r.area, r.bound});
      last = r.area;
      any = true;
    }
  });
}

// Where areas overlap, the first in file order wins. The pointer goes into coordinated_areas_ and
// must not be kept past a reload.
const coordinated_area* map_manager::governing_area(const geo_point& position) const {
  for (const coordinated_area& a : coordinated_areas_)
    if (a.boundary.contains(position)) return &a;
  return nullptr;
}

double map_manager::shoreline_inhibit() const noexcept {
  const drav_manager* roaming = drav_manager::instance();
  return roaming ? roaming->shoreline_inhibit() : 0;
}

// Returns 1 when transmission is allowed, otherwise 0. With a general inhibit of 10, an area with
// id 7 and distance 25.5 has the shore checked at 25.5 instead. An area without a positive
// distance settles the answer by its permitted flag, and the shore is not looked at.
uint8_t map_manager::check_transmit(const geo_point& position, uint32_t& coordinated_id) {
  double threshold = shoreline_inhibit();
  coordinated_id = 0;
  if (const coordinated_area* a = governing_area(position)) {
    coordinated_id = a->id;
    // The negated test also sends a NaN distance from the file to the flag.
    if (!(a->shoreline_distance > 0)) return a->permitted ? 1 : 0;
    if (a->id != 0) threshold = a->shoreline_distance;
  }
  if (threshold > 0 && shoreline_.check_distance(position, threshold) == 2) return 0;
  return 1;
}

bool map_manager::has_bound(const candidate& c) const {
  // Bounds from a plain file all have id 0, so 0 cannot name one of them.
  if (c.bound.value() == 0) return false;
  service_bound b;
  return get_bound(c, b);
}

bool map_manager::get_bound(const candidate& c, service_bound& out) const {
  auto it = service_bounds_.find(c.area);
  if (it == service_bounds_.end()) return false;
  for (const service_bound& b : it->second.bounds) {
    if (b.id == c.bound) {
      out = b;
      return true;
    }
  }
  return false;
}

// out is written only on success; a bound that exists but has an empty table gives false too.
bool map_manager::bound_modulation_table(const candidate& c, std::vector<modulation_entry>& out) const {
  if (c.bound.value() == 0) return false;
  service_bound b;
  if (!get_bound(c, b) || b.modulation_table.empty()) return false;
  out = std::move(b.modulation_table);
  return true;
}

bool map_manager::find_coordinated_area(uint32_t id, coordinated_area& out) const {
  for (const coordinated_area& a : coordinated_areas_) {
    if (a.id == id) {
      out = a;
      return true;
    }
  }
  return false;
}

void map_manager::service_bounds_of(service_area_id area, std::vector<service_bound>& out) const {
  auto it = service_bounds_.find(area);
  if (it == service_bounds_.end())
    out.clear();
  else
    out = it->second.bounds;
}

// The entry is made and the index marked before the file is opened, so after a throw the area
// exists, with its old bounds or with none.
void map_manager::load_service_bounds(service_area_id area, const std::string& path) {
  service_bound_file& record = service_bounds_[area];
  record.area = area;
  index_stale_ = true;
  posix::descriptor fd(posix::check(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  // Read into a fresh record, so a damaged file leaves the old list.
  service_bound_file fresh;
  // The reader sets only the bounds and the form, so the area has to be filled in here.
  fresh.area = area;
  read_sbm_file(fd.get(), fresh);
  record = std::move(fresh);
}

void map_manager::set_service_bounds(service_area_id area, service_bound_file file) {
  file.area = area;
  service_bounds_[area] = std::move(file);
  index_stale_ = true;
}

void map_manager::clear_service_bounds() {
  service_bounds_.clear();
  index_stale_ = true;
}

// A missing file is no error and keeps the present list. A damaged one throws before the
// assignment, so the list stays then too.
void map_manager::load_coordinated_areas(const std::string& path) {
  if (posix::missing(path)) return;
  coordinated_areas_ = read_coordinated_areas_at(path);
}

std::string map_manager::coordinated_area_map_path() const {
  std::lock_guard<std::mutex> lock(path_lock_);
  return coordinated_area_map_path_;
}

void map_manager::set_coordinated_area_map_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(path_lock_);
  coordinated_area_map_path_ = path;
}

// The area state is 0 when no area holds the point or a distance governs it, 1 for permitted and 2
// for forbidden.
void map_manager::cmd_position_query(multicommand::request& request, multicommand::response& reply) {
  geo_point p;
  p.longitude = request.get_i32();
  p.latitude = request.get_i32();
  const int32_t distance = request.get_i32();
  uint32_t area_state = 0;
  if (const coordinated_area* a = governing_area(p))
    area_state = a->shoreline_distance > 0 ? 0 : (a->permitted ? 1 : 2);
  const int shore = shoreline_.check_distance(p, static_cast<double>(distance));
  reply.write_u32(area_state);
  reply.write_u32(static_cast<uint32_t>(shore));
}

// For a download, path is filled in from the configured map path; for an upload, it names the file
// to check. A refused upload is logged and still returns true, with the running list and the
// stored map untouched.
bool map_manager::coordinated_areas_file_handler(void* context, bool download, const char*, char* path,
                                                 int* fd) {
  auto* self = static_cast<map_manager*>(context);
  if (download) {
    const std::string target = self->coordinated_area_map_path();
    return !target.empty() && roaming_upload::fill_path(path, target);
  }
  // Only a map that reads whole replaces the running one and is stored.
  std::list<coordinated_area> fresh;
  try {
    fresh = read_coordinated_areas_at(path);
  } catch (const std::exception& e) {
    log_event(event::warning, event::map,
              std::string(e.what()) + " error while loading coordinated area map");
    return true;
  }
  self->coordinated_areas_ = std::move(fresh);
  save_stream_to_file(self->coordinated_area_map_path(), *fd);
  return true;
}

}  // namespace mivo
