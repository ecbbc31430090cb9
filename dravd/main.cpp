// dravd: the root of the tree is the system manager, which makes every
// other manager; the settings' own upload names are registered here once
// the upload manager exists.
#include "admin/system_manager.hpp"
#include "admin/upload/upload_manager.hpp"
#include "framework/daemon.hpp"
#include "framework/root_config.hpp"

namespace {

void add_upload_handlers() {
  mivo::upload_manager* m = mivo::upload_manager::instance();
  if (!m) return;
  m->add_handler("flash", &mivo::flash_config_handler, nullptr);
  m->add_handler("active", &mivo::active_config_handler, nullptr);
}

void remove_upload_handlers() {
  mivo::upload_manager* m = mivo::upload_manager::instance();
  if (!m) return;
  m->remove_handler("flash", &mivo::flash_config_handler, nullptr);
  m->remove_handler("active", &mivo::active_config_handler, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  mivo::daemon_parts parts;
  parts.create_root = [] { return new mivo::system_manager; };
  parts.add_upload_handlers = &add_upload_handlers;
  parts.remove_upload_handlers = &remove_upload_handlers;
  return mivo::run_daemon(argc, argv, parts);
}
