// The manager tree: every long-lived part of the daemon is a manager that
// is configured, started, reconfigured, saved, stopped and unconfigured by
// its parent, parent first and then the children in the order they were
// added. A failed configure or start undoes the children already done.
#pragma once
#include <vector>

namespace mivo {

class param_file;

struct config_arg {
  param_file* params;  // searched with its fallback chain
  bool initial;        // first configure of the manager, not a reconfigure
};

class manager {
 public:
  enum state_value : int {
    state_unconfigured = 0,
    state_configuring = 1,
    state_configured = 2,
    state_starting = 3,
    state_running = 4,
    state_reconfiguring = 5,
    state_saving = 6,
    state_stopping = 7,
    state_unconfiguring = 8,
  };

  manager() = default;
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;

  // A manager's own steps; the defaults do nothing, and reconfigure reads
  // the settings again as configure does.
  virtual void configure(const config_arg&) {}
  virtual void start() {}
  virtual void reconfigure(const config_arg& arg) { configure(arg); }
  virtual void save(param_file&) {}
  virtual void stop() {}
  virtual void unconfigure() {}

  virtual ~manager() = default;

  // The steps of the manager and everything below it.
  virtual void configure_all(const config_arg& arg) { configure(arg); }
  virtual void start_all() { start(); }
  virtual void reconfigure_all(const config_arg& arg) { reconfigure(arg); }
  virtual void save_all(param_file& file) { save(file); }
  virtual void stop_all() { stop(); }
  virtual void unconfigure_all() { unconfigure(); }

  // The state is kept by whoever drives the manager: its parent, or for
  // the root the daemon's main and the configuration command.
  int state() const noexcept { return state_; }
  void set_state(int s) noexcept { state_ = s; }
  manager* parent() const noexcept { return parent_; }
  void set_parent(manager* p) noexcept { parent_ = p; }

 private:
  int state_ = state_unconfigured;
  manager* parent_ = nullptr;
};

class parent_manager : public manager {
 public:
  // Adopts child, last in the order. A child added while this manager runs
  // is configured (from an empty parameter file) and started first; when
  // that fails the exception goes on and the child is not added. The
  // parent does not own its children.
  void add_child(manager* child);
  const std::vector<manager*>& children() const noexcept { return children_; }

  void configure_all(const config_arg& arg) override;
  void start_all() override;
  void reconfigure_all(const config_arg& arg) override;
  void save_all(param_file& file) override;
  void stop_all() override;
  void unconfigure_all() override;

  // One child's step with the states around it; on an exception the
  // child's state is reset and the exception goes on.
  static void configure_child(manager& child, const config_arg& arg);
  static void start_child(manager& child);
  static void save_child(manager& child, param_file& file);
  static void stop_child(manager& child);
  static void unconfigure_child(manager& child);
  // A child that never got configured is configured and started; a running
  // one is reconfigured; any other state is a broken invariant.
  static void reconfigure_child(manager& child, const config_arg& arg);

 private:
  std::vector<manager*> children_;
};

// Between a concrete manager X and its base: holds X's one instance, which
// X's constructor publishes and this destructor withdraws (also when X's
// constructor fails after publishing it).
template <typename X, typename Base>
class manager_impl : public Base {
 public:
  static X* instance() noexcept { return instance_; }

 protected:
  manager_impl() = default;
  ~manager_impl() override {
    // Only the published object withdraws itself.
    if (published_ == this) {
      instance_ = nullptr;
      published_ = nullptr;
    }
  }
  static void publish_instance(X* self) noexcept {
    instance_ = self;
    published_ = self;
  }

 private:
  static inline X* instance_ = nullptr;
  static inline manager_impl* published_ = nullptr;
};

}  // namespace mivo
