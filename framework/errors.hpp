// The error classes the whole system throws.
#pragma once
#include <cerrno>
#include <stdexcept>
#include <string>

namespace io {

class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class overflow : public error {
 public:
  overflow() : error("overflow") {}
};

class underflow : public error {
 public:
  underflow() : error("underflow") {}
};

}  // namespace io

// A read that expected a fixed byte found another.
template <typename T>
class expected_value : public std::runtime_error {
 public:
  expected_value(T expected_, T found_)
      : std::runtime_error(std::string("Expected ") + static_cast<char>(expected_) + " but found " +
                           static_cast<char>(found_) + " instead."),
        expected(expected_),
        found(found_) {}
  T expected;
  T found;
};

namespace posix {

// A failed system or thread-library call; the text is the system's own.
class error : public std::runtime_error {
 public:
  explicit error(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

[[noreturn]] void throw_error(int code);

// Throws posix::error with errno when result is negative; returns result.
template <typename T>
T check(T result) {
  if (result < 0) throw_error(errno);
  return result;
}

}  // namespace posix

namespace net::socket {

class not_open : public std::runtime_error {
 public:
  not_open() : std::runtime_error("socket not open") {}
};

class already_open : public std::runtime_error {
 public:
  already_open() : std::runtime_error("socket already open") {}
};

}  // namespace net::socket
