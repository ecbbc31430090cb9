// dravd for the tests, with a command that throws mivo::terminate from a
// work item, as the application install does, so that the tests can see
// the whole shutdown run in a real process.
#include "framework/daemon.hpp"
#include "framework/multicommand.hpp"
#include "admin/system_manager.hpp"
#include "framework/work.hpp"

namespace {

constexpr int terminate_code = 0xFE;

void end_the_daemon(void*, mivo::multicommand::request&, mivo::multicommand::response&) {
  throw mivo::terminate();
}

}  // namespace

int main(int argc, char** argv) {
  mivo::daemon_parts parts;
  parts.create_root = [] {
    auto* root = new mivo::system_manager;
    mivo::multicommand::register_handler(terminate_code, &end_the_daemon, nullptr);
    return root;
  };
  return mivo::run_daemon(argc, argv, parts);
}
