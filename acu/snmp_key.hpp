// User-based security keys: a password stretched into a key and the key
// bound to one agent's engine ID, with MD5 as the hash.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace mivo::acu {

using md5_key = std::array<uint8_t, 16>;

// The password repeated to one megabyte and hashed; an empty password has
// no key and is refused.
md5_key password_to_key_md5(const std::string& password);

// The key localised to an engine: MD5(key, engine ID, key).
md5_key localize_key_md5(const md5_key& key, const std::string& engine_id);

}  // namespace mivo::acu
