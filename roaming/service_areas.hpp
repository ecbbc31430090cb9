// The roaming manager's service-area table with what belongs to it: the
// file it is loaded from, the polygon file of each area, the commands that
// list areas and bounds, and the upload handlers of both kinds of file.
// The roaming manager holds one and binds its commands.
#pragma once
#include <mutex>
#include <string>

#include "framework/multicommand.hpp"
#include "framework/number.hpp"
#include "framework/service_area.hpp"
#include "roaming/service_area_table.hpp"

namespace mivo {

using service_area_not_found = not_found<service_area, service_area_id>;

class service_areas : public multicommand::handler_impl<service_areas> {
 public:
  static constexpr int list_service_areas_code = 0xCE;
  static constexpr int get_service_area_code = 0xCF;
  static constexpr int list_service_bounds_code = 0xD1;
  static constexpr const char* file_name = "service-areas";
  static constexpr const char* bounds_prefix = "service-bounds-";

  // CONFIG-ROOT: a prefix the file names are appended to as they are.
  void set_config_root(const std::string& root);
  // A copy, for the upload connections' threads.
  std::string config_root() const;

  // Adds the file's rows (rows already present stay), then loads every
  // area's polygon file. Raises nothing: a failure ends the load and is
  // recorded as an event.
  void load_service_areas(const std::string& path);
  // The area's polygon file through the map manager; failures are swallowed.
  void load_service_bounds(service_area_id id);
  const service_area& find_service_area(service_area_id id) const;
  bool has_service_area(service_area_id id) const;
  // Empties the table and every area's bound list.
  void clear_service_areas();
  const service_area_table& table() const noexcept { return table_; }

  void cmd_list_service_areas(multicommand::request& request, multicommand::response& reply);
  void cmd_get_service_area(multicommand::request& request, multicommand::response& reply);
  void cmd_list_service_bounds(multicommand::request& request, multicommand::response& reply);

  // Upload handlers; context is the service_areas object.
  static bool service_areas_file_handler(void* context, bool download, const char* name, char* path,
                                         int* fd);
  static bool service_bounds_file_handler(void* context, bool download, const char* name, char* path,
                                          int* fd);

  // The area number of "service-bounds-" followed by decimal digits only;
  // false for any other name.
  static bool bounds_file_number(const char* name, service_area_id& out);

 private:
  void load_bounds_of_every_area();

  service_area_table table_;
  mutable std::mutex root_lock_;  // guards config_root_ only
  std::string config_root_;
};

}  // namespace mivo
