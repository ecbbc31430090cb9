/*
 * Walks the manager tree. Each *_all method runs the manager's own step and then takes the
 * children through the matching *_child function, which calls the child's *_all, so a call at the
 * root goes down depth first. The shared helper step keeps each child's state in line with the
 * outcome, and reconfiguring and adding children choose their path by that state.
 */
#include "framework/manager.hpp"

#include <exception>
#include <stdexcept>

#include "framework/param_file.hpp"

namespace mivo {

namespace {

// Runs one child's step between the states before and after it.
template <typename F>
void step(manager& child, int during, int after_success, int after_failure, F&& f) {
  // Set before f runs because code under f may read it: add_child, for one, brings a new child up
  // at once only in state_running.
  child.set_state(during);
  try {
    f();
  } catch (...) {
    child.set_state(after_failure);
    throw;
  }
  child.set_state(after_success);
}

// Undoes the first `done` children in reverse order. An undo that fails
// does not end the roll-back: the other children are still undone, and the
// caller raises the failure that started it, so its cause is not lost.
void roll_back(const std::vector<manager*>& children, std::size_t done, void (*undo)(manager&)) {
  // With done at 2 this undoes child 1 and then child 0; with 0 it does nothing.
  while (done-- > 0) {
    try {
      undo(*children[done]);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

void parent_manager::configure_child(manager& child, const config_arg& arg) {
  step(child, state_configuring, state_configured, state_unconfigured,
       [&] { child.configure_all(arg); });
}

void parent_manager::start_child(manager& child) {
  step(child, state_starting, state_running, state_configured, [&] { child.start_all(); });
}

void parent_manager::save_child(manager& child, param_file& file) {
  // A save leaves the child running whether it succeeds or throws.
  step(child, state_saving, state_running, state_running, [&] { child.save_all(file); });
}

void parent_manager::stop_child(manager& child) {
  step(child, state_stopping, state_configured, state_running, [&] { child.stop_all(); });
}

void parent_manager::unconfigure_child(manager& child) {
  step(child, state_unconfiguring, state_unconfigured, state_configured,
       [&] { child.unconfigure_all(); });
}

void parent_manager::reconfigure_child(manager& child, const config_arg& arg) {
  switch (child.state()) {
    case state_unconfigured:
      // initial is forced to true, since this is the child's first configure even when the parent
      // is being reconfigured.
      configure_child(child, config_arg{arg.params, true});
      start_child(child);
      break;
    case state_running:
      step(child, state_reconfiguring, state_running, state_running,
           [&] { child.reconfigure_all(arg); });
      break;
    default:
      throw std::logic_error("invalid child state");
  }
}

void parent_manager::add_child(manager* child) {
  manager* old_parent = child->parent();
  child->set_parent(this);
  if (state() == state_running) {
    try {
      // Such a child has no settings of its own to read yet.
      param_file empty;
      configure_child(*child, config_arg{&empty, true});
      start_child(*child);
    } catch (...) {
      child->set_parent(old_parent);
      throw;
    }
  }
  // Reached only once the child is up or needs no start yet, so a child that failed never enters
  // the list.
  children_.push_back(child);
}

void parent_manager::configure_all(const config_arg& arg) {
  configure(arg);
  // The index and the size are read afresh on each turn, so a child added during the loop is
  // reached too; iterators could be invalidated by it.
  for (std::size_t i = 0; i < children_.size(); ++i) {
    try {
      configure_child(*children_[i], arg);
    } catch (const std::exception&) {
      std::exception_ptr first = std::current_exception();
      // Child i has had its state reset by step, so only those before it, 0 to i - 1, are undone.
      roll_back(children_, i, &unconfigure_child);
      std::rethrow_exception(first);
    }
  }
}

void parent_manager::start_all() {
  start();
  for (std::size_t i = 0; i < children_.size(); ++i) {
    try {
      start_child(*children_[i]);
    } catch (const std::exception&) {
      std::exception_ptr first = std::current_exception();
      roll_back(children_, i, &stop_child);
      std::rethrow_exception(first);
    }
  }
}

void parent_manager::reconfigure_all(const config_arg& arg) {
  // A child added in here while the state is state_reconfiguring is only listed; the loop below
  // then finds it unconfigured, configures it from arg and starts it.
  reconfigure(arg);
  for (std::size_t i = 0; i < children_.size(); ++i) reconfigure_child(*children_[i], arg);
}

void parent_manager::save_all(param_file& file) {
  save(file);
  for (std::size_t i = 0; i < children_.size(); ++i) save_child(*children_[i], file);
}

void parent_manager::stop_all() {
  stop();
  for (std::size_t i = 0; i < children_.size(); ++i) stop_child(*children_[i]);
}

void parent_manager::unconfigure_all() {
  unconfigure();
  for (std::size_t i = 0; i < children_.size(); ++i) unconfigure_child(*children_[i]);
}

}  // namespace mivo
