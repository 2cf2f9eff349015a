#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orevani::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                     // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// Accepts the key line itself (base64 of "Ed", key id, key), the whole key file (comment line and
// key line), or the base64 text of that file, which is how the built-in setting holds it.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// The text of a signature file (four lines), or the base64 text of it.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the key id, the signature of `data` and the trusted comment's own signature; answers
// the trusted comment.
std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::string_view data);

// How minisign prints a key id: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace orevani::minisign
