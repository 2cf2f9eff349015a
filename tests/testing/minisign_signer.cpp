#include "testing/minisign_signer.h"

#include <sodium.h>

#include <stdexcept>

namespace orevani::test {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {
template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}
}  // namespace

MinisignSigner::MinisignSigner() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignSigner::public_key_line() const {
  return base64(std::string("Ed") + std::string(bytes_of(key_id_)) + std::string(bytes_of(public_key_)));
}

std::string MinisignSigner::public_key_file() const {
  return "untrusted comment: minisign public key\n" + public_key_line() + "\n";
}

std::string MinisignSigner::public_key_setting() const { return base64(public_key_file()); }

std::string MinisignSigner::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t len = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, len, nullptr, 0);
    message = digest.data();
    len = digest.size();
  }
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, message, len, secret_key_.data());
  const std::string sig_bytes(reinterpret_cast<const char*>(sig.data()), sig.size());

  std::array<unsigned char, crypto_sign_BYTES> global{};
  const std::string covered = sig_bytes + std::string(trusted_comment);
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                       secret_key_.data());

  std::string out = "untrusted comment: signature from minisign secret key\n";
  out += base64(std::string(prehashed ? "ED" : "Ed") + std::string(bytes_of(key_id_)) + sig_bytes) + "\n";
  out += "trusted comment: " + std::string(trusted_comment) + "\n";
  out += base64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
  return out;
}

std::string trusted_comment_for(std::string_view file_name) {
  return "timestamp:1800000000\tfile:" + std::string(file_name) + "\thashed";
}

}  // namespace orevani::test
