// The daemon's settings: three parameter files chained by fallback (the
// active file, then the factory defaults, then the root file that names
// the others), the configuration command that saves, reloads or restores
// them, and the two named files "flash" and "active" through which a peer
// reads or replaces the configuration.
#pragma once
#include <string>

#include "framework/manager.hpp"
#include "framework/multicommand.hpp"
#include "framework/param_file.hpp"

namespace mivo {

extern param_file root_params;     // the root file; no fallback
extern param_file default_params;  // falls back to root_params
extern param_file active_params;   // falls back to default_params

constexpr int config_command_code = 0xE3;

// Keys of the root file.
inline constexpr param_key active_config_key{"ACTIVE-CONFIG", 0};
inline constexpr param_key default_config_key{"DEFAULT-CONFIG", 0};
inline constexpr param_key config_root_key{"CONFIG-ROOT", 0};
inline constexpr param_key coordinated_area_map_key{"COORDINATED-AREA-MAP", 0};
// The password the flash factory reset gives the account "admin".
inline constexpr param_key factory_admin_password_key{"FACTORY-ADMIN-PASSWORD", 0};

// Keys that name files. They are taken from the root and default files
// only: the active file and uploaded files never supply them, so that no
// uploaded setting can point the daemon at another file of the machine.
bool is_path_key(const std::string& name);
// Adds the entries of the text file at path to into (through set), all
// but the path keys; false when the file cannot be opened.
bool read_settings(param_file& into, const char* path);

// Loads the three files and registers the configuration command. The root
// file is path, else $DRAVD_CONFIG_PATH, else "/etc/dravd.conf". Throws on
// a missing root or default file and on a root file without ACTIVE-CONFIG
// or DEFAULT-CONFIG. The calling thread counts as the main thread.
void config_init(const char* path = nullptr);
// Unregisters the command and empties the active, default and root files.
void config_shutdown();

// What config_init read.
const std::string& root_config_path();
const std::string& active_config_path();
const std::string& default_config_path();

// The root of the manager tree that the command and the handlers drive;
// set by the daemon's start-up once the root exists, null before.
void set_root_manager(manager* root);
manager* root_manager();

// Command 0xE3: op 0 save, 1 reload, 2 restore factory settings.
void config_command_handler(void* context, multicommand::request& request,
                            multicommand::response& reply);

// Applies the settings in the file at path to the running tree without
// storing them; the path keys in it are ignored.
void import_config_file(const char* path);

// Upload handlers for the names "flash" (the stored active file) and
// "active" (the running settings). A download fills path (256 bytes) or
// stores an open descriptor in *fd; an upload gets the received file's
// path and its descriptor at offset 0.
bool flash_config_handler(void* context, bool download, const char* name, char* path, int* fd);
bool active_config_handler(void* context, bool download, const char* name, char* path, int* fd);

// Erases the settings (and with service_database the service-area
// database and every stored modem configuration and service-bound map),
// then ends the process with status 0. Runs as a work item.
void flash_factory_reset(bool service_database);

}  // namespace mivo
