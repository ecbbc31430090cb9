// A client of the upload service for tests, written from the wire format
// alone: it shares no code with the service. Also the bundle a peer
// sends, compressed with the LZMA SDK's encoder.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drav_test {

std::string be32_text(uint32_t value);
// A u32 length and the bytes.
std::string wire_string(const std::string& text);

// Operation byte, name and (for a put) what follows the daemon's 2.
std::string get_request(const std::string& name);
std::string finish_request();

struct lzma_settings {
  int lc = 3;
  int lp = 0;
  int pb = 2;
  uint32_t dictionary = 1u << 16;
  bool end_marker = true;
};
// The LZMA-alone form: 5 property bytes, 8 size bytes, the stream.
std::string lzma_alone(const std::string& plain, const lzma_settings& settings = {});
// What a bundle decompresses to: the count, then each name, size and data.
std::string bundle_content(const std::vector<std::pair<std::string, std::string>>& files);

class upload_client {
 public:
  // Connects to address (host order), port.
  upload_client(uint32_t address, uint16_t port = 49152);
  ~upload_client();
  upload_client(upload_client&& other) noexcept;
  upload_client(const upload_client&) = delete;
  upload_client& operator=(const upload_client&) = delete;

  struct reply {
    bool closed = false;  // the daemon closed the connection instead of answering
    uint8_t status = 0;
    std::string text;  // status 0: the error text; a get's 2: the data
  };

  // 0 or the file, then 1: a get's whole exchange.
  reply get(const std::string& name);
  // A put (or "lzma" with a compressed bundle): 2, the data, 1.
  reply put(const std::string& name, const std::string& data);
  void finish();

  void send_raw(const std::string& bytes);
  // Shuts the sending side: the daemon reads the end of the stream.
  void end_sending();
  // One status and what follows it (a 0's text); closed when none comes.
  reply read_reply();
  // Everything until the daemon closes, or nullopt when it stays open
  // past the timeout.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds timeout);
  int fd() const { return fd_; }

 private:
  bool read_exactly(void* buffer, std::size_t size);
  int fd_ = -1;
};

}  // namespace drav_test
