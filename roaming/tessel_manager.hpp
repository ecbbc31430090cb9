// The one entry point for sending a configuration image to the modem: it
// knows which version of the transfer the configured modem speaks and runs
// the whole transfer inside upload_config.
#pragma once
#include <cstdint>
#include <vector>

#include "framework/ip_address.hpp"
#include "framework/manager.hpp"
#include "roaming/tessel2.hpp"

namespace mivo {

// The version 2 sender over an image the caller keeps alive.
class tessel2_memory_transmitter : public tessel2::transmitter_impl<tessel2_memory_transmitter> {
 public:
  tessel2_memory_transmitter(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint32_t size() const override { return size_; }
  // std::runtime_error "unexpected" for bytes outside the image.
  void read(uint32_t offset, uint8_t* destination, uint32_t length) override;

 private:
  const uint8_t* data_;
  uint32_t size_;
};

class tessel_manager : public manager_impl<tessel_manager, parent_manager> {
 public:
  static constexpr uint32_t version_1 = 0;
  static constexpr uint32_t version_2 = 1;
  static constexpr const char* remote_file_name = "config-both";
  static constexpr const char* failed_text = "error occured while uploading the config file to the modem";

  tessel_manager();
  ~tessel_manager() override;

  // Returns when the modem holds the whole image; throws on every failure.
  void upload_config(const ip_address& address, const uint8_t* data, uint32_t size);

  uint32_t version() const noexcept { return version_; }
  void set_version(uint32_t v) noexcept { version_ = v; }

 private:
  std::vector<uint8_t> buffer_;  // nothing fills it
  uint32_t version_ = version_1;
};

}  // namespace mivo
