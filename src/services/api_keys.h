#pragma once

#include <string>
#include <string_view>

#include "core/app_error.h"
#include "platform/secret_store.h"

namespace orevani {

inline constexpr std::string_view kKeyringService = "orevani";
inline constexpr std::string_view kOpenAiKeyAccount = "openai-api-key";
inline constexpr std::string_view kGeminiKeyAccount = "gemini-api-key";

// The only way to obtain a stored key. Asks the store every time; a missing or unreadable item
// is ApiKeyNotSet. `store` may be null when the setup has none (the entry cannot be made).
AppResult<std::string> read_openai_api_key(platform::SecretStore* store);
AppResult<std::string> read_gemini_api_key(platform::SecretStore* store);

// Which of the two keys, with the texts that differ between them.
struct ApiKeySlot {
  std::string_view account;
  std::string_view mask_prefix;
  std::string_view saved_log;
  std::string_view save_failed;    // followed by the store's failure text
  std::string_view deleted_log;
  std::string_view delete_failed;  // followed by the store's failure text
};
extern const ApiKeySlot kOpenAiKeySlot;
extern const ApiKeySlot kGeminiKeySlot;

// Why a key with a NUL or another control character is not stored.
inline constexpr std::string_view kControlCharText = "キーに制御文字（NUL・改行など）が含まれています";

// No service issues keys anywhere near this long; a longer one is neither stored nor sent.
inline constexpr std::size_t kMaxApiKeyBytes = 4096;
inline constexpr std::string_view kKeyTooLongText = "キーが長すぎます（4096 バイトまで）";

AppResult<std::string> read_api_key(platform::SecretStore* store, const ApiKeySlot& slot);
AppResult<void> store_api_key(platform::SecretStore* store, const ApiKeySlot& slot, std::string_view key);
AppResult<void> delete_api_key(platform::SecretStore* store, const ApiKeySlot& slot);

// The fixed prefix, four asterisks and the last four characters; a key of four characters or
// fewer would show whole that way, so it shows nothing of itself.
std::string mask_api_key(std::string_view key, std::string_view prefix);

}  // namespace orevani
