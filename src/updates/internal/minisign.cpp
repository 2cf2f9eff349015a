#include "updates/internal/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace orevani::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A file's text as given, or decoded from base64 when the text is that.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (decoded && trim(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string key_line(trim(text));
  if (auto file = file_text(text)) {
    const auto lines = lines_of(trim(*file));
    if (lines.size() < 2) return std::unexpected(std::string("public key file without a key line"));
    key_line = std::string(trim(lines[1]));
  }
  const auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42) return std::unexpected(std::string("public key is not a minisign key"));
  if (raw->substr(0, 2) != "Ed")
    return std::unexpected(fmt::format("unsupported public key algorithm `{}`", raw->substr(0, 2)));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto file = file_text(text);
  if (!file) return std::unexpected(std::string("signature is not a minisign signature file"));
  const auto lines = lines_of(trim(*file));
  if (lines.size() < 4) return std::unexpected(std::string("signature file is incomplete"));
  const auto sig = base64_decode(trim(lines[1]));
  if (!sig || sig->size() != 74) return std::unexpected(std::string("signature line is malformed"));
  Signature out;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") out.prehashed = true;
  else if (alg != "Ed") return std::unexpected(fmt::format("unsupported signature algorithm `{}`", alg));
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("signature file has no trusted comment"));
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return std::unexpected(std::string("trusted comment signature is malformed"));
  copy_into(out.global_signature, *global);
  return out;
}

std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::string_view data) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  if (signature.key_id != key.key_id)
    return std::unexpected(fmt::format("the package is signed with key {}, not with the trusted key {}",
                                       key_id_text(signature.key_id), key_id_text(key.key_id)));

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_len = data.size();
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_len, key.key.data()) != 0)
    return std::unexpected(std::string("the package signature does not verify"));

  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  return signature.trusted_comment;
}

}  // namespace orevani::minisign
