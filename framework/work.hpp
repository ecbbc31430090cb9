// Work items and the daemon's single work queue: everything the daemon does
// runs on the main thread as one item at a time, so managers need no locks.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace mivo {

class work {
 public:
  virtual ~work() = default;
  // Called by the queue after run(); items that live on override it.
  virtual void release() { delete this; }
  virtual void run() = 0;
};

// Thrown from a work item to end the queue and with it the daemon.
class terminate {};

template <typename A>
class method_call_v1 : public work {
 public:
  method_call_v1(void (*f)(A), A a) : function(f), argument(std::move(a)) {}
  void run() override { function(argument); }
  void (*function)(A);
  A argument;
};

template <typename X>
class instance_call_v0 : public work {
 public:
  using member = void (X::*)();
  instance_call_v0(X* o, member m) : object(o), method(m) {}
  void run() override { (object->*method)(); }
  X* object;
  member method;
};

template <typename X, typename A, typename B>
class instance_call_v2 : public work {
 public:
  using member = void (X::*)(const A&, const B&);
  instance_call_v2(X* o, member m, A a, B b)
      : object(o), method(m), first(std::move(a)), second(std::move(b)) {}
  void run() override { (object->*method)(first, second); }
  X* object;
  member method;
  A first;
  B second;
};

template <void (*F)(), bool Delete>
class static_work_0p : public work {
 public:
  void release() override {
    if constexpr (Delete) delete this;
  }
  void run() override { F(); }
};

template <typename X, void (X::*M)(), bool Delete>
class instance_work_0p : public work {
 public:
  explicit instance_work_0p(X* o = nullptr) : object(o) {}
  void release() override {
    if constexpr (Delete) delete this;
  }
  void run() override { (object->*M)(); }
  X* object;
};

template <typename A>
work* make_call(void (*f)(A), A a) {
  return new method_call_v1<A>(f, std::move(a));
}
template <typename X>
work* make_call(X* o, void (X::*m)()) {
  return new instance_call_v0<X>(o, m);
}
template <typename X, typename A, typename B>
work* make_call(X* o, void (X::*m)(const A&, const B&), A a, B b) {
  return new instance_call_v2<X, A, B>(o, m, std::move(a), std::move(b));
}

class work_queue {
 public:
  // Any thread.
  void post(work* item);
  // Main thread only: runs items until stop() and an empty queue, or until
  // an item throws something that is not a std::exception.
  void run();
  void stop();

  // For tests: wakes that happened without work (the hourly idle wake).
  unsigned idle_wakes() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<work*> items_;
  bool running_ = false;
  unsigned idle_wakes_ = 0;
};

// The daemon's one queue.
extern work_queue the_work_queue;

}  // namespace mivo
