// The geographic data of the roaming logic: the service-bound maps of all
// areas, the coordinated-area map and the shoreline. Answers which areas
// and bounds hold a position, whether the modem may transmit there, and
// which coordinated area governs it; serves the position query.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/number.hpp"
#include "framework/param_file.hpp"
#include "roaming/bound_index.hpp"
#include "roaming/map_files.hpp"
#include "roaming/shoreline_database.hpp"

namespace mivo {

struct candidate {
  service_area_id area;
  service_bound_id bound;
  bool operator==(const candidate&) const = default;
};

class map_manager : public manager_impl<map_manager, parent_manager>,
                    public multicommand::handler_impl<map_manager> {
 public:
  static constexpr int position_query_code = 0xDF;
  static constexpr param_key shoreline_data_key{"SHORELINE-MAP-DATA", 0};
  static constexpr param_key shoreline_index_key{"SHORELINE-MAP-INDEX", 0};
  static constexpr param_key coordinated_area_map_key{"COORDINATED-AREA-MAP", 0};
  static constexpr const char* coordinated_areas_name = "coordinated-areas";

  map_manager();
  ~map_manager() override;

  void configure(const config_arg& arg) override;

  // At most one candidate per area, the area's first bound in file order
  // that holds the position; ascending area id.
  void find_candidates(const geo_point& position, std::vector<candidate>& out) const;
  // 1 may transmit, 0 inhibited; coordinated_id is the governing
  // coordinated area, or 0.
  uint8_t check_transmit(const geo_point& position, uint32_t& coordinated_id);
  bool has_bound(const candidate& c) const;
  bool get_bound(const candidate& c, service_bound& out) const;
  bool bound_modulation_table(const candidate& c, std::vector<modulation_entry>& out) const;
  bool find_coordinated_area(uint32_t id, coordinated_area& out) const;

  void service_bounds_of(service_area_id area, std::vector<service_bound>& out) const;
  // Replaces the area's bound list with the file's; the record of a new
  // area is made first. A file that cannot be opened throws posix::error,
  // one that does not read throws its error; the list then stays as it was.
  void load_service_bounds(service_area_id area, const std::string& path);
  // Installs an area's map that was already read.
  void set_service_bounds(service_area_id area, service_bound_file file);
  // Forgets every area's bound list.
  void clear_service_bounds();
  bool has_service_bounds() const noexcept { return !service_bounds_.empty(); }
  // A missing file changes nothing; one that does not read throws and
  // leaves the list as it was.
  void load_coordinated_areas(const std::string& path);
  const std::list<coordinated_area>& coordinated_areas() const noexcept { return coordinated_areas_; }

  shoreline_database& shoreline() noexcept { return shoreline_; }
  // A copy, for the upload connections' threads.
  std::string coordinated_area_map_path() const;

  // Until the roaming manager holds SHORELINE-INHIBIT, its value is set here.
  void set_shoreline_inhibit(double km) noexcept { shoreline_inhibit_ = km; }
  double shoreline_inhibit() const noexcept { return shoreline_inhibit_; }

  void cmd_position_query(multicommand::request& request, multicommand::response& reply);

  static bool coordinated_areas_file_handler(void* context, bool download, const char* name,
                                             char* path, int* fd);

 private:
  const coordinated_area* governing_area(const geo_point& position) const;
  void set_coordinated_area_map_path(const std::string& path);

  std::string shoreline_data_path_;
  std::string shoreline_index_path_;
  mutable std::mutex path_lock_;  // guards the coordinated-area map path only
  std::string coordinated_area_map_path_;
  shoreline_database shoreline_;
  std::list<coordinated_area> coordinated_areas_;
  std::map<service_area_id, service_bound_file> service_bounds_;
  // Rebuilt at the first lookup after the maps changed.
  mutable bound_index index_;
  mutable bool index_stale_ = true;
  double shoreline_inhibit_ = 0;
};

}  // namespace mivo
