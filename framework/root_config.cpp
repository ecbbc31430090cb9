#include "framework/root_config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "framework/errors.hpp"
#include "framework/event_log.hpp"
#include "framework/posix_io.hpp"
#include "framework/process_runner.hpp"
#include "framework/upload_handler_fn.hpp"
#include "framework/work.hpp"

namespace mivo {

param_file root_params;
param_file default_params(&root_params);
param_file active_params(&default_params);

namespace {

const char* const path_keys[] = {
    "ACTIVE-CONFIG",      "DEFAULT-CONFIG",     "CONFIG-ROOT",        "COORDINATED-AREA-MAP",
    "LOG-FILE-PATH",      "TRACKING-FILE-PATH", "SHORELINE-MAP-DATA", "SHORELINE-MAP-INDEX",
};

// How long an "active" download waits for the main thread to take its save.
constexpr auto main_thread_wait = std::chrono::seconds(30);

std::string root_path;
std::string active_path;
std::string default_path;
std::atomic<manager*> the_root{nullptr};
std::thread::id main_thread;

// clear() only marks entries removed, and lookups still see them; the
// second clear erases them, so the chain answers from the next file.
void empty(param_file& file) {
  file.clear();
  file.clear();
}

manager& root() {
  manager* r = the_root.load();
  if (!r) throw std::runtime_error("no root manager");
  return *r;
}

// One operation on the root with its state around it; the root is back
// in its running state whether or not the operation throws.
template <typename F>
void on_root(int during, F&& operation) {
  manager& r = root();
  r.set_state(during);
  try {
    operation(r);
  } catch (...) {
    r.set_state(manager::state_running);
    throw;
  }
  r.set_state(manager::state_running);
}

void save_active_config() {
  active_params.clear();
  on_root(manager::state_saving, [](manager& r) { r.save_all(active_params); });
  // The writer replaces the file in one step: a failed write keeps the old one.
  if (!active_params.write(active_path.c_str()))
    throw std::runtime_error("Failed to save configuration");
  log_event(event::informational, event::config, "Configuration saved.");
}

void reload_active_config() {
  active_params.clear();
  read_settings(active_params, active_path.c_str());
  on_root(manager::state_reconfiguring, [](manager& r) {
    r.reconfigure_all(config_arg{&active_params, false});
  });
}

void factory_reset(bool service_database, bool flash) {
  if (flash) {
    // The reply goes out before the reset ends the process.
    the_work_queue.post(make_call(&flash_factory_reset, service_database));
    return;
  }
  active_params.clear();
  on_root(manager::state_reconfiguring, [](manager& r) {
    r.reconfigure_all(config_arg{&default_params, false});
  });
  log_event(event::informational, event::system, "Active configuration reset to factory defaults");
}

using posix::write_fully;

// Creates or truncates path and leaves exactly these bytes in it.
void write_new_file(const std::string& path, const char* data, std::size_t size) {
  int fd = posix::check(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  try {
    write_fully(fd, data, size);
    if (::fsync(fd) != 0) posix::throw_error(errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  posix::check(::close(fd));
}

// Every file whose path begins with prefix, the part after the folder's
// last "/" taken as the start of the name; listed and unlinked, no shell.
void remove_matching(const std::string& prefix) {
  const std::size_t slash = prefix.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : prefix.substr(0, slash));
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, start.c_str(), start.size()) != 0) continue;
    ::unlink((folder + "/" + entry->d_name).c_str());
  }
  ::closedir(dir);
}

void set_factory_admin_password(const param_file& root_file) {
  std::string password;
  if (!root_file.value(factory_admin_password_key.name, factory_admin_password_key.index,
                       password)) {
    log_event(event::warning, event::system,
              "No factory administrator password configured; password not reset.");
    return;
  }
  // On the tool's standard input only: never in an argument list, the
  // environment or the log. Nobody waits for the outcome.
  runner().run({"chpasswd"}, "admin:" + password + "\n", false);
}

[[noreturn]] void end_process() {
  // The timer and watcher threads still run: no static destructor may.
  ::_exit(0);
}

// The running settings as the writer formats them.
std::string running_settings() {
  param_file snapshot;
  on_root(manager::state_saving, [&](manager& r) { r.save_all(snapshot); });
  return snapshot.text();
}

// The save reads manager state that the main thread owns: from any other
// thread it runs as a work item, and the caller waits for it.
std::string running_settings_from_any_thread() {
  if (std::this_thread::get_id() == main_thread) return running_settings();
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = result->get_future();
  struct save_item : work {
    explicit save_item(std::shared_ptr<std::promise<std::string>> r) : result(std::move(r)) {}
    void run() override {
      try {
        result->set_value(running_settings());
      } catch (...) {
        result->set_exception(std::current_exception());
      }
    }
    std::shared_ptr<std::promise<std::string>> result;
  };
  the_work_queue.post(new save_item(result));
  if (done.wait_for(main_thread_wait) != std::future_status::ready)
    throw std::runtime_error("Timed out waiting for the running configuration");
  return done.get();
}

}  // namespace

bool is_path_key(const std::string& name) {
  for (const char* key : path_keys)
    if (name == key) return true;
  return false;
}

bool read_settings(param_file& into, const char* path) {
  param_file scratch;
  if (!scratch.read(path)) return false;
  for (const auto& [name, e] : scratch)
    if (!is_path_key(name)) into.set(name, e.index, e.value);
  return true;
}

void config_init(const char* path) {
  main_thread = std::this_thread::get_id();
  if (path) {
    root_path = path;
  } else {
    const char* from_environment = std::getenv("DRAVD_CONFIG_PATH");
    root_path = from_environment ? from_environment : "/etc/dravd.conf";
  }
  try {
    if (!root_params.read(root_path.c_str()))
      throw std::runtime_error("Cannot continue, unable to open root param file!");
    active_path = root_params.get(active_config_key);
    default_path = root_params.get(default_config_key);
    // Copies of saves cut off by an earlier end of the process.
    for (const std::string* file : {&root_path, &default_path, &active_path})
      param_file::remove_stray_copies(file->c_str());
    if (!default_params.read(default_path.c_str()))
      throw std::runtime_error("Cannot continue, unable to open default config file!");
    // Without an active file every key comes from the default and root files.
    read_settings(active_params, active_path.c_str());
  } catch (...) {
    empty(active_params);
    empty(default_params);
    empty(root_params);
    throw;
  }
  multicommand::register_handler(config_command_code, &config_command_handler, nullptr);
}

void config_shutdown() {
  multicommand::unregister_handler(config_command_code);
  empty(active_params);
  empty(default_params);
  empty(root_params);
}

const std::string& root_config_path() { return root_path; }
const std::string& active_config_path() { return active_path; }
const std::string& default_config_path() { return default_path; }

void set_root_manager(manager* r) { the_root.store(r); }
manager* root_manager() { return the_root.load(); }

void config_command_handler(void*, multicommand::request& request, multicommand::response&) {
  switch (request.get_u32()) {
    case 0:
      save_active_config();
      break;
    case 1:
      reload_active_config();
      break;
    case 2: {
      const bool service_database = request.get_u8() != 0;
      const bool flash = request.get_u8() != 0;
      factory_reset(service_database, flash);
      break;
    }
    default:
      break;
  }
}

void import_config_file(const char* path) {
  param_file received(&default_params);
  read_settings(received, path);
  on_root(manager::state_reconfiguring, [&](manager& r) {
    r.reconfigure_all(config_arg{&received, false});
  });
}

bool flash_config_handler(void*, bool download, const char*, char* path, int* fd) {
  if (download) {
    if (active_path.size() >= upload_path_size) return false;
    std::memcpy(path, active_path.c_str(), active_path.size() + 1);
    return true;
  }
  // Nothing is stored when the settings cannot be applied.
  import_config_file(path);
  save_stream_to_file(active_path, *fd, stored_as::settings);
  return true;
}

bool active_config_handler(void*, bool download, const char*, char* path, int* fd) {
  if (!download) {
    import_config_file(path);
    return true;
  }
  char name[] = "/tmp/paramfile.XXXXXX";
  int temp = ::mkostemp(name, O_CLOEXEC);
  if (temp < 0) posix::throw_error(errno);
  // The descriptor feeds the transfer; no copy of the settings stays behind.
  ::unlink(name);
  try {
    const std::string text = running_settings_from_any_thread();
    write_fully(temp, text.data(), text.size());
    if (::lseek(temp, 0, SEEK_SET) != 0) posix::throw_error(errno);
  } catch (...) {
    ::close(temp);
    throw;
  }
  *fd = temp;
  return true;
}

void flash_factory_reset(bool service_database) {
  // The root file config_init read, so that the reset never acts on
  // another installation's files.
  param_file root_file;
  root_file.read(root_path.c_str());
  const std::string active = root_file.get(active_config_key);
  const std::string map = root_file.get(coordinated_area_map_key);
  const std::string config_root = root_file.get(config_root_key);

  set_factory_admin_password(root_file);

  if (!service_database) {
    ::unlink(active.c_str());
    log_event(event::warning, event::system, "Flash configuration reset to factory defaults.");
    end_process();
  }
  write_new_file(config_root + "service-areas", "#sam1\0", 6);
  write_new_file(map, "CAM\x01\0\0\0\0\0", 9);
  ::unlink(active.c_str());
  remove_matching(config_root + "modem-config-");
  remove_matching(config_root + "service-bounds-");
  log_event(event::warning, event::system,
            "Flash configuration & service database reset to factory defaults.");
  end_process();
}

}  // namespace mivo
