/*
 * Serves one upload connection: it reads operations from a transport one after another, answers
 * them with status bytes and passes the received files on as one batch at the finish. The loop in
 * run dispatches to a get, a plain put or a compressed bundle, and serve around it turns
 * exceptions into a failure reply or a silent end. Both kinds of put write a temporary file that
 * is first the current one and then joins the received list; whatever is not handed on is closed
 * and unlinked. The idle flag is shared by all steps and is true wherever an error text would be
 * misread or unexpected.
 */
#include "admin/upload/upload_session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lzma/LzmaDec.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "framework/errors.hpp"
#include "framework/posix_io.hpp"

namespace mivo {

namespace {

// These values travel on the wire, so changing one breaks the peers.
constexpr uint8_t op_get = 0;
constexpr uint8_t op_put = 1;
constexpr uint8_t op_finish = 2;
// A failure is followed by a length and a text, done by nothing. Ready comes before a transfer,
// and after it errors can no longer be reported in words.
constexpr uint8_t status_failed = 0;
constexpr uint8_t status_done = 1;
constexpr uint8_t status_ready = 2;
constexpr int transfer_tos = 0xC0;
// Five property bytes and an eight-byte size, 13 bytes in all, open every bundle.
constexpr std::size_t lzma_header = LZMA_PROPS_SIZE + 8;

void* lzma_alloc(void*, size_t size) { return std::malloc(size); }
void lzma_free(void*, void* address) { std::free(address); }
// Serves the decoder's probability tables alone; the dictionary is allocated and freed directly.
ISzAlloc lzma_allocator{&lzma_alloc, &lzma_free};

// The decoder's buffers, freed whatever way the bundle ends.
class lzma_decoder {
 public:
  // Clears the buffer pointers, so the destructor works even if open threw halfway or was not
  // called.
  lzma_decoder() { LzmaDec_Construct(&state_); }
  ~lzma_decoder() {
    LzmaDec_FreeProbs(&state_, &lzma_allocator);
    std::free(state_.dic);
  }
  // A copy would free the same buffers twice.
  lzma_decoder(const lzma_decoder&) = delete;
  lzma_decoder& operator=(const lzma_decoder&) = delete;

  // Call once, before any decoding. The properties are decoded first so that the dictionary size
  // can be checked before memory is taken for it.
  void open(const uint8_t (&properties)[LZMA_PROPS_SIZE]) {
    CLzmaProps decoded{};
    if (LzmaProps_Decode(&decoded, properties, LZMA_PROPS_SIZE) != SZ_OK)
      throw std::runtime_error("unable to decode lzma properties");
    // The sender chooses the dictionary; the unit has little memory.
    if (decoded.dicSize > upload_limits::dictionary)
      throw std::runtime_error("lzma dictionary too large");
    if (LzmaDec_AllocateProbs(&state_, properties, LZMA_PROPS_SIZE, &lzma_allocator) != SZ_OK)
      throw std::runtime_error("unable to allocated buffers for lzma decompress");
    // As the decoder's own allocation does, a dictionary never below 4 KiB.
    const std::size_t size = std::max<std::size_t>(decoded.dicSize, 1u << 12);
    state_.dic = static_cast<Byte*>(std::malloc(size));
    if (!state_.dic) throw std::runtime_error("unable to allocate buffers for lzma decompress");
    state_.dicBufSize = size;
    // The dictionary is set by hand here instead of by the library, so buffer, size and properties
    // must all be in place before the first decode.
    state_.prop = decoded;
    LzmaDec_Init(&state_);
  }

  CLzmaDec& state() { return state_; }

 private:
  CLzmaDec state_;
};

}  // namespace

// --- transports ---

std::size_t socket_transport::receive_some(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    // The peer's orderly end becomes an exception, so a caller gets at least one byte or none of
    // its code goes on. The loop in read_exactly depends on that.
    if (n == 0) throw std::runtime_error("connection closed");
    if (errno == EINTR || errno == EINPROGRESS) continue;
    // An expired receive timeout arrives here as well, and ends the session like any other error.
    posix::throw_error(errno);
  }
}

void socket_transport::send(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A peer gone must end the connection, not the daemon.
    ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EINPROGRESS) continue;
      posix::throw_error(errno);
    }
    // The kernel may take part of the data; the loop goes on with the rest.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void socket_transport::set_type_of_service(int tos) {
  posix::check(::setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos));
}

std::size_t memory_transport::receive_some(void* buffer, std::size_t size) {
  // The end of the input looks just like a closed connection, so a session behaves the same on
  // both transports.
  if (position_ >= input_.size()) throw std::runtime_error("connection closed");
  const std::size_t n = std::min(size, input_.size() - position_);
  std::memcpy(buffer, input_.data() + position_, n);
  position_ += n;
  return n;
}

void memory_transport::send(const void* data, std::size_t size) {
  output_.append(static_cast<const char*>(data), size);
}

// --- names and folders ---

bool valid_upload_name(const std::string& name) {
  // The length of 2 is given because the NUL would otherwise end the literal and go unchecked. Two
  // dots are refused anywhere, so "a..b" fails as well as "../a".
  return !name.empty() && name.size() <= upload_limits::name &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
         name.find("..") == std::string::npos;
}

std::string upload_temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty variable counts as unset.
  return dir && *dir ? dir : "/tmp";
}

void discard_files(upload_batch& files) {
  for (auto& f : files) {
    // A zero descriptor marks a record that has no file to clean up, so its path is left alone
    // too.
    if (f.fd == 0) continue;
    ::close(f.fd);
    ::unlink(f.temp_path.c_str());
  }
  files.clear();
}

// --- the session ---

upload_session::upload_session(upload_transport& transport, hooks h)
    : transport_(transport), hooks_(std::move(h)) {}

upload_session::~upload_session() {
  // After serve nothing is left to do here. This covers a session that was never served or was
  // left by an exception of another type.
  if (has_current_) {
    upload_batch one{current_};
    discard_files(one);
  }
  discard_files(received_);
}

void upload_session::serve() {
  try {
    run();
  } catch (const std::exception& e) {
    // When idle, the peer is between operations or inside a transfer, where a text would be taken
    // for something else.
    if (!idle_) {
      try {
        send_u8(status_failed);
        // The peer receives the exception's own words, so the messages thrown during an operation
        // are part of the protocol.
        send_string(e.what());
      } catch (const std::exception&) {
        // The peer is gone: nothing more to tell it.
      }
    }
  }
  if (has_current_) {
    upload_batch one{current_};
    // Cleared so that the destructor does not close the same descriptor number again, when it may
    // already belong to another file.
    has_current_ = false;
    discard_files(one);
  }
  discard_files(received_);
}

void upload_session::run() {
  idle_ = true;
  for (;;) {
    const uint8_t op = read_u8();
    if (op == op_finish) {
      // A finish without files does not call the hook.
      if (!received_.empty()) {
        upload_batch files;
        // After the swap the batch belongs to the hook, and the cleanup in serve finds nothing to
        // remove.
        files.swap(received_);
        hooks_.finish(std::move(files));
      }
      return;
    }
    // The name is read before the operation is judged, so an unknown operation is refused only
    // after its name.
    const std::string name = read_name();
    idle_ = false;
    if (op == op_get) {
      if (!valid_upload_name(name)) throw std::runtime_error("invalid name");
      get(name);
    } else if (op == op_put && name == "lzma") {
      // The name "lzma" selects the bundle format, so a plain put cannot deliver a file called
      // that.
      put_bundle();
    } else if (op == op_put) {
      if (!valid_upload_name(name)) throw std::runtime_error("invalid name");
      put(name);
    } else {
      throw std::runtime_error("unexpected operation");
    }
    send_u8(status_done);
    idle_ = true;
  }
}

void upload_session::get(const std::string& name) {
  // A lookup that throws is still answered with its text, because the 2 has not been sent.
  posix::descriptor file(hooks_.open_for_download(name));
  struct stat st {};
  posix::check(::fstat(file.get(), &st));
  // The size goes out as 32 bits, so a larger file has to be refused before the 2.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX)
    throw std::runtime_error("file too large");
  const auto size = static_cast<uint32_t>(st.st_size);
  send_u8(status_ready);
  idle_ = true;
  send_u32(size);
  transport_.set_type_of_service(transfer_tos);
  char buffer[upload_limits::piece];
  // Exactly the announced number of bytes is sent. A file that grows meanwhile is cut there; one
  // that shrinks ends the connection, as the peer would otherwise wait for the rest.
  for (uint32_t left = size; left > 0;) {
    ssize_t n = ::read(file.get(), buffer, std::min<std::size_t>(left, sizeof buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) posix::throw_error(errno);
    if (n == 0) throw std::runtime_error("file ended early");
    transport_.send(buffer, static_cast<std::size_t>(n));
    left -= static_cast<uint32_t>(n);
  }
  idle_ = false;
}

void upload_session::put(const std::string& name) {
  // This check and the opening of the file come before the 2, so their failures reach the peer as
  // text.
  if (received_.size() >= upload_limits::files) throw std::runtime_error("too many files");
  open_current(name);
  send_u8(status_ready);
  idle_ = true;
  const uint32_t size = read_u32();
  if (size > upload_limits::file) throw std::runtime_error("file too large");
  // The announced size is counted before any content is taken, so an upload over the total writes
  // nothing.
  count_bytes(size);
  char buffer[upload_limits::piece];
  for (uint32_t left = size; left > 0;) {
    // Never more than this file has left: what follows is the next operation.
    const std::size_t n = transport_.receive_some(buffer, std::min<std::size_t>(left, sizeof buffer));
    posix::write_fully(current_.fd, buffer, n);
    left -= static_cast<uint32_t>(n);
  }
  idle_ = false;
  keep_current();
}

void upload_session::put_bundle() {
  send_u8(status_ready);
  idle_ = true;
  // Counts the bundle's bytes still on the connection; those already in the input buffer are no
  // longer part of it.
  uint32_t left = read_u32();
  if (left < lzma_header) throw std::runtime_error("lzma bundle too short");
  uint8_t properties[LZMA_PROPS_SIZE];
  read_exactly(properties, sizeof properties);
  // The size in the header is read and ignored: the counts inside the decoded data tell how much
  // to decode.
  uint8_t unused_size[8];
  read_exactly(unused_size, sizeof unused_size);
  left -= lzma_header;

  lzma_decoder decoder;
  decoder.open(properties);

  uint8_t input[upload_limits::bundle_piece];
  std::size_t in_pos = 0;
  std::size_t in_len = 0;
  // Exactly size decoded bytes, refilling the input from the connection at
  // most a piece at a time and never past the bundle's end.
  auto decode = [&](void* out, std::size_t size) {
    auto* dest = static_cast<Byte*>(out);
    std::size_t got = 0;
    while (got < size) {
      // Refilled only when the buffer is used up, so no undecoded input is overwritten.
      if (in_pos == in_len && left > 0) {
        in_len = std::min<std::size_t>(left, sizeof input);
        read_exactly(input, in_len);
        left -= static_cast<uint32_t>(in_len);
        in_pos = 0;
      }
      // Both lengths go in as room and come back as the amounts produced and consumed.
      SizeT out_len = size - got;
      SizeT in_avail = in_len - in_pos;
      ELzmaStatus status{};
      SRes res = LzmaDec_DecodeToBuf(&decoder.state(), dest + got, &out_len, input + in_pos,
                                     &in_avail, LZMA_FINISH_ANY, &status);
      got += out_len;
      in_pos += in_avail;
      // Stops on an error or when a call makes no progress although input remains or no more can
      // come. No progress with an empty buffer and bytes left just leads to a refill.
      if (res != SZ_OK || (out_len == 0 && in_avail == 0 && (left == 0 || in_pos < in_len)))
        break;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK && got < size) break;
    }
    if (got < size) throw std::runtime_error("unable to read all data required!");
  };
  auto decode_u32 = [&] {
    uint8_t b[4];
    decode(b, sizeof b);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };

  const uint32_t count = decode_u32();
  // The received count never exceeds the limit, so the subtraction cannot wrap. With 127 of 128
  // files received, a count of 2 is more than the 1 left and is refused.
  if (count > upload_limits::files - received_.size())
    throw std::runtime_error("too many files");
  // Files join the received list one by one, but an error in a later entry ends the session, and
  // serve then discards them all.
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t length = decode_u32();
    if (length == 0 || length > upload_limits::name) throw std::runtime_error("invalid name");
    std::string name;
    for (uint32_t i = 0; i < length; ++i) {
      char c;
      decode(&c, 1);
      name.push_back(c);
    }
    if (!valid_upload_name(name)) throw std::runtime_error("invalid name");
    const uint32_t size = decode_u32();
    if (size > upload_limits::file) throw std::runtime_error("file too large");
    // Counts decoded bytes, so a small bundle cannot unpack beyond the connection's total.
    count_bytes(size);
    open_current(name);
    char buffer[upload_limits::bundle_piece];
    for (uint32_t rest = size; rest > 0;) {
      const std::size_t n = std::min<std::size_t>(rest, sizeof buffer);
      decode(buffer, n);
      posix::write_fully(current_.fd, buffer, n);
      rest -= static_cast<uint32_t>(n);
    }
    keep_current();
  }
  // What the decoder did not ask for is still the bundle's: the next
  // operation starts after it.
  while (left > 0) {
    const std::size_t n = std::min<std::size_t>(left, sizeof input);
    read_exactly(input, n);
    left -= static_cast<uint32_t>(n);
  }
  idle_ = false;
}

void upload_session::open_current(const std::string& name) {
  const std::string folder = upload_temp_folder() + "/";
  const std::string suffix = "-XXXXXX";
  // The whole path within 255 characters; the name brings no '/'.
  std::string stem = name;
  if (folder.size() + suffix.size() >= 255) throw std::runtime_error("temporary folder too long");
  // Cuts just the file's name on disk; the record keeps the full name. With "/tmp/" and the
  // seven-character suffix, 255 - 5 - 7 leaves 243 characters. The check above keeps this
  // subtraction from wrapping.
  stem.resize(std::min(stem.size(), 255 - folder.size() - suffix.size()));
  std::string path = folder + stem + suffix;
  // The X's are replaced in place, so path holds the real name afterwards.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) posix::throw_error(errno);
  // 0 marks a record without a descriptor: never hand that one out.
  if (fd == 0) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) {
      ::unlink(path.c_str());
      posix::throw_error(errno);
    }
    fd = moved;
  }
  current_ = uploaded_file{name, path, fd};
  has_current_ = true;
}

void upload_session::keep_current() {
  // The offset stands at the end after writing, and whoever reads the descriptor next expects the
  // start.
  posix::check(::lseek(current_.fd, 0, SEEK_SET));
  received_.push_back(current_);
  // Cleared last: if a step above throws, the file is still the current one and gets cleaned up.
  has_current_ = false;
}

void upload_session::count_bytes(uint64_t size) {
  // The total covers the whole connection, plain puts and bundles together, and never goes down.
  received_bytes_ += size;
  if (received_bytes_ > upload_limits::connection_bytes)
    throw std::runtime_error("upload too large");
}

// --- wire ---

void upload_session::read_exactly(void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const std::size_t n = transport_.receive_some(p, size);
    p += n;
    size -= n;
  }
}

uint8_t upload_session::read_u8() {
  uint8_t v;
  read_exactly(&v, 1);
  return v;
}

uint32_t upload_session::read_u32() {
  uint8_t b[4];
  read_exactly(b, sizeof b);
  // The highest byte comes first: 0, 0, 1, 0 gives 256.
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

std::string upload_session::read_name() {
  const uint32_t length = read_u32();
  // Checked on the length, before any byte of the name is taken; the
  // refusal is answered, and then the stream is left unread.
  if (length > upload_limits::name) {
    idle_ = false;
    throw std::runtime_error("invalid name");
  }
  // A length of zero gives an empty name, which the validity check refuses later.
  std::string name(length, '\0');
  read_exactly(name.data(), length);
  return name;
}

void upload_session::send_u8(uint8_t value) { transport_.send(&value, 1); }

void upload_session::send_u32(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                        uint8_t(value)};
  transport_.send(b, sizeof b);
}

// Length and text leave in one send. "invalid name" has 12 characters, so its prefix is 0, 0, 0,
// 12.
void upload_session::send_string(const std::string& text) {
  std::string out(4, '\0');
  const auto n = static_cast<uint32_t>(text.size());
  out[0] = char(n >> 24);
  out[1] = char(n >> 16);
  out[2] = char(n >> 8);
  out[3] = char(n);
  out += text;
  transport_.send(out.data(), out.size());
}

}  // namespace mivo
