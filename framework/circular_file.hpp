// A file of N fixed-size records kept as a ring behind a 16-byte header.
// Every change is written through and flushed before it returns, so that
// the logs survive a power failure; nothing but the header is cached.
#pragma once
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "framework/errors.hpp"
#include "framework/io_buffer.hpp"
#include "framework/posix_io.hpp"

namespace mivo {

// Stored in the unit's byte order, exactly as it lies in memory.
struct circular_header {
  uint32_t magic = 0;
  uint32_t head = 0;  // slot of the oldest record
  uint32_t tail = 0;  // slot the next record goes to
  uint32_t mark = 0;  // follows head when the ring overwrites it
  bool operator==(const circular_header&) const = default;
};
static_assert(sizeof(circular_header) == 16);

template <typename T, uint32_t N, uint32_t MAGIC>
class circular_file {
  static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>,
                "records are stored as their bytes");
  static_assert(N >= 2, "a ring keeps one slot free");

 public:
  using record_type = T;
  static constexpr uint32_t expected_magic = MAGIC;
  static constexpr uint32_t capacity = N;
  static constexpr std::size_t record_size = sizeof(T);
  static constexpr std::size_t header_size = sizeof(circular_header);

  // Holds the file's lock for a scope.
  class guard {
   public:
    explicit guard(circular_file& f) : file_(f) { file_.lock(); }
    ~guard() { ::pthread_mutex_unlock(&file_.mutex_); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

   private:
    circular_file& file_;
  };

  circular_file() {
    int rc = ::pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) posix::throw_error(rc);
  }
  ~circular_file() {
    close_unlocked();
    ::pthread_mutex_destroy(&mutex_);
  }
  circular_file(const circular_file&) = delete;
  circular_file& operator=(const circular_file&) = delete;

  void lock() {
    int rc = ::pthread_mutex_lock(&mutex_);
    if (rc != 0) posix::throw_error(rc);
  }
  void unlock() {
    int rc = ::pthread_mutex_unlock(&mutex_);
    if (rc != 0) posix::throw_error(rc);
  }

  // Opens or creates the file. A header that is short, foreign or points
  // outside the ring is replaced by an empty ring; the old slots stay in
  // the file and are simply overwritten.
  void open(const char* path) {
    guard g(*this);
    close_unlocked();
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) posix::throw_error(errno);
    fd_ = fd;
    try {
      if (::lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error("bad seek!");
      circular_header h;
      std::size_t got = read_fully(&h, sizeof h);
      if (got < sizeof h || h.magic != MAGIC || h.head >= N || h.tail >= N || h.mark >= N) {
        header_ = circular_header{MAGIC, 0, 0, 0};
        write_header();
      } else {
        header_ = h;
      }
    } catch (...) {
      close_unlocked();
      throw;
    }
  }

  void close() {
    guard g(*this);
    close_unlocked();
  }

  bool is_open() {
    guard g(*this);
    return fd_ >= 0;
  }

  // Stores one record at the tail, dropping the oldest when the ring is full.
  void append(const T& record) {
    guard g(*this);
    append_unlocked(record);
  }

  // The same, but a closed file is reported rather than thrown.
  bool append_if_open(const T& record) {
    guard g(*this);
    if (fd_ < 0) return false;
    append_unlocked(record);
    return true;
  }

  // The caller holds the lock.
  void write_header() { store_header(header_); }

  uint32_t count() {
    guard g(*this);
    return count_of(header_);
  }

  circular_header header() {
    guard g(*this);
    return header_;
  }

  // Record k, 0 the oldest; false when k names no record. The number is
  // checked first: a file never opened reads as the empty ring it holds.
  bool read(int64_t k, T& out) {
    guard g(*this);
    if (k < 0 || k >= static_cast<int64_t>(count_of(header_))) return false;
    if (fd_ < 0) posix::throw_error(EBADF);
    auto slot = static_cast<uint32_t>((header_.head + static_cast<uint64_t>(k)) % N);
    seek(slot_offset(slot));
    if (read_fully(&out, sizeof out) != sizeof out)
      throw std::runtime_error("unexpected read size");
    return true;
  }

  // Empties the ring on the open descriptor, so that a writer on another
  // thread never meets the file half gone. The file is left as a new one.
  void clear() {
    guard g(*this);
    if (fd_ < 0) posix::throw_error(EBADF);
    if (::ftruncate(fd_, 0) != 0) posix::throw_error(errno);
    // The slots are gone whatever happens to the header write below.
    header_ = circular_header{MAGIC, 0, 0, 0};
    write_header();
  }

 private:
  static uint32_t count_of(const circular_header& h) { return (N - h.head + h.tail) % N; }
  static off_t slot_offset(uint32_t slot) {
    return static_cast<off_t>(header_size + static_cast<uint64_t>(slot) * record_size);
  }

  void close_unlocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The record goes to the free slot at the tail and is on disk before the
  // header counts it: a failed or interrupted write leaves the ring as it was.
  void append_unlocked(const T& record) {
    if (fd_ < 0) posix::throw_error(EBADF);
    seek(slot_offset(header_.tail));
    write_fully(&record, sizeof record);
    if (::fdatasync(fd_) != 0) posix::throw_error(errno);
    circular_header h = header_;
    h.tail = (h.tail + 1) % N;
    if (h.tail == h.head) {
      h.head = (h.tail + 1) % N;
      if (h.mark == h.tail) h.mark = h.head;
    }
    store_header(h);
    header_ = h;
  }

  void store_header(const circular_header& h) {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error("bad seek occured!");
    write_fully(&h, sizeof h);
    if (::fsync(fd_) != 0) posix::throw_error(errno);
  }

  void seek(off_t at) {
    if (::lseek(fd_, at, SEEK_SET) != at) throw std::runtime_error("bad seek occured!");
  }

  void write_fully(const void* data, std::size_t size) { posix::write_fully(fd_, data, size); }

  // Returns the bytes read; fewer than asked only at the end of the file.
  std::size_t read_fully(void* data, std::size_t size) {
    auto p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd_, p + got, size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        posix::throw_error(errno);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  pthread_mutex_t mutex_;
  int fd_ = -1;
  circular_header header_{0xFFFFFFFF, 0, 0, 0};
};

// One page of a log as its read command answers: status 0, the number of
// records that follow, the total when reading backwards, then the records.
// A negative start counts from the end (-1 is the newest record); a
// negative count reads |count| records backwards from start. Reading stops
// at the first number outside the log. Each record is read under the
// file's lock and written to the reply after the lock is released.
template <typename File, typename WriteRecord>
void write_log_page(File& file, int32_t start, int32_t count, io::obuffer& reply,
                    WriteRecord write_record) {
  reply.write_u8(0);
  place_holder<uint32_t> n(reply);
  int64_t from = start;
  if (from < 0) from += file.count();
  uint32_t written = 0;
  typename File::record_type record{};
  if (count < 0) {
    place_holder<uint32_t> total(reply);
    const int64_t wanted = -static_cast<int64_t>(count);
    for (int64_t i = 0; i < wanted && file.read(from - i, record); ++i, ++written)
      write_record(reply, record);
    total.set(file.count());
  } else {
    for (int64_t i = 0; i < count && file.read(from + i, record); ++i, ++written)
      write_record(reply, record);
  }
  n.set(written);
}

// The same, with start and count read from the request in that order.
template <typename File, typename WriteRecord>
void write_log_page(File& file, io::ibuffer& request, io::obuffer& reply, WriteRecord write_record) {
  const int32_t start = request.get_i32();
  const int32_t count = request.get_i32();
  write_log_page(file, start, count, reply, write_record);
}

}  // namespace mivo
