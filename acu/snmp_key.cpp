/*
 * Makes the SNMPv3 keys with OpenSSL's MD5: a password is first stretched into a general key,
 * which is then hashed with an agent's engine ID.
 */
#include "acu/snmp_key.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace mivo::acu {

namespace {

// Good for one hash: add may be called repeatedly, then done once. The context is freed also when
// the constructor throws, as ctx is already built by then.
struct md5 {
  md5() : ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
      throw std::runtime_error("MD5 not available");
  }
  void add(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1) throw std::runtime_error("MD5 failed");
  }
  md5_key done() {
    md5_key out{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != out.size())
      throw std::runtime_error("MD5 failed");
    return out;
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx;
};

}  // namespace

md5_key password_to_key_md5(const std::string& password) {
  // Without this check the modulo below would divide by zero.
  if (password.empty()) throw std::runtime_error("Empty SNMP password");
  constexpr std::size_t total = 1048576;
  md5 h;
  uint8_t block[64];
  std::size_t at = 0;
  for (std::size_t done = 0; done < total; done += sizeof block) {
    for (uint8_t& b : block) {
      b = static_cast<uint8_t>(password[at]);
      // The position carries over between blocks, so the repetition has no break: with ten
      // characters, the second block starts at index 4.
      at = (at + 1) % password.size();
    }
    h.add(block, sizeof block);
  }
  return h.done();
}

md5_key localize_key_md5(const md5_key& key, const std::string& engine_id) {
  md5 h;
  h.add(key.data(), key.size());
  h.add(engine_id.data(), engine_id.size());
  h.add(key.data(), key.size());
  return h.done();
}

}  // namespace mivo::acu
