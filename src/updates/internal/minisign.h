#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updates/updates.h"

// The signature scheme of the release files: parsing keys and signatures, and the check.
namespace orevani::minisign {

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
