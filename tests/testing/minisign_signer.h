#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orevani::test {

// A fresh Ed25519 key pair with a random key id, writing minisign-format keys and signatures.
class MinisignSigner {
 public:
  MinisignSigner();

  // The key line (base64 of "Ed", key id, key), the key file, and the base64 of the key file.
  std::string public_key_line() const;
  std::string public_key_file() const;
  std::string public_key_setting() const;

  // A signature file over `data`: prehashed ("ED") or legacy ("Ed").
  std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;

  // Signs with this pair's key but claims `other`'s key id.
  void claim_key_id_of(const MinisignSigner& other) { key_id_ = other.key_id_; }

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// "timestamp:…\tfile:<name>\thashed", the trusted comment minisign writes by default.
std::string trusted_comment_for(std::string_view file_name);

}  // namespace orevani::test
