/*
 * Routes file names to registered handlers: the first registration that matches, in the order they
 * were added, answers for downloads and uploads alike. The service object exists between start and
 * stop and is built with a reference to this manager. A finished connection becomes an apply_files
 * item; its run sends the batch to the application install or, record by record, to dispatch, and
 * its destructor discards what the batch still holds.
 */
#include "admin/upload/upload_manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "admin/upload/application_install.hpp"
#include "admin/upload/upload_service.hpp"
#include "framework/errors.hpp"
#include "framework/event_log.hpp"

namespace mivo {

upload_manager::upload_manager() { publish_instance(this); }

upload_manager::~upload_manager() { service_.reset(); }

void upload_manager::start() {
  if (service_) throw net::socket::already_open();
  service_ = std::make_unique<upload_service>(*this, port);
}

void upload_manager::stop() {
  if (!service_) throw net::socket::not_open();
  service_.reset();
}

bool upload_manager::add_handler(const std::string& pattern, upload_handler_fn function,
                                 void* context) {
  for (const auto& h : registry_)
    if (h.pattern == pattern && h.function == function && h.context == context) return false;
  registry_.push_back(upload_handler{pattern, function, context});
  return true;
}

bool upload_manager::remove_handler(const std::string& pattern, upload_handler_fn function,
                                    void* context) {
  auto it = std::find_if(registry_.begin(), registry_.end(), [&](const upload_handler& h) {
    return h.pattern == pattern && h.function == function && h.context == context;
  });
  if (it == registry_.end()) return false;
  registry_.erase(it);
  return true;
}

bool upload_manager::matches(const std::string& pattern, const std::string& name) {
  std::size_t i = 0;
  while (i < pattern.size() && i < name.size() && pattern[i] == name[i]) ++i;
  // The loop stopped inside the pattern: "s*x" against "sabc" stops at the '*' and matches, and
  // the 'x' after it is not looked at. "flash" against "flashy" uses up the pattern instead and
  // fails below, 5 against 6.
  if (i < pattern.size()) return pattern[i] == '?' || pattern[i] == '*';
  return i == name.size();
}

const upload_handler* upload_manager::find_handler(const std::string& name) const {
  for (const auto& h : registry_)
    if (matches(h.pattern, name)) return &h;
  return nullptr;
}

void upload_manager::open_for_download(const std::string& name, int* fd) {
  const upload_handler* h = find_handler(name);
  if (!h) throw std::runtime_error("invalid name");
  char path[upload_path_size] = {};
  int served = 0;
  if (!h->function(h->context, true, name.c_str(), path, &served))
    throw std::runtime_error("invalid name");
  // Zero means the handler gave a path, not a descriptor. The last byte is set to NUL so that open
  // finds an end even if the handler filled the buffer.
  if (served == 0) {
    path[upload_path_size - 1] = '\0';
    served = ::open(path, O_RDONLY | O_CLOEXEC);
    if (served < 0) posix::throw_error(errno);
  }
  *fd = served;
}

void upload_manager::dispatch(const std::string& name, const std::string& temp_path, int* fd) {
  const upload_handler* h = find_handler(name);
  if (!h) return;
  // The handler reads the path only.
  h->function(h->context, false, name.c_str(), const_cast<char*>(temp_path.c_str()), fd);
}

upload_manager::apply_files::~apply_files() {
  discard_files(files_);
  // Whatever the handlers stored reaches the disk.
  ::sync();
}

void upload_manager::apply_files::run() {
  if (files_.empty()) return;
  if (files_.front().name == "manifest") {
    try {
      install_application(files_);
    } catch (const terminate&) {
      // The queue ends without releasing an item that ends it.
      std::unique_ptr<apply_files> self(this);
      // self deletes this item while the exception leaves, so an item that may carry an install
      // has to be made with new, and the caller must not touch it after terminate.
      throw;
    } catch (const std::exception& e) {
      log_event(event::major, event::system, std::string("Application install failed: ") + e.what());
      throw;
    }
  }
  upload_manager* m = upload_manager::instance();
  if (!m) return;
  // The address of the record's own descriptor is passed, so a handler can set it to 0 and keep
  // the file from being discarded.
  for (auto& f : files_) m->dispatch(f.name, f.temp_path, &f.fd);
}

}  // namespace mivo
