#include "services/api_keys.h"

#include <algorithm>

#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"

namespace orevani {

namespace {

constexpr const char* kTarget = log_target::kKeyringStore;

AppError no_entry() { return AppError::api("キーチェーンエントリの作成に失敗: secret store is not available"); }

}  // namespace

const ApiKeySlot kOpenAiKeySlot{kOpenAiKeyAccount,
                                "sk-",
                                "APIキーをキーチェーンに保存しました",
                                "APIキーの保存に失敗: ",
                                "APIキーをキーチェーンから削除しました",
                                "APIキーの削除に失敗: "};
const ApiKeySlot kGeminiKeySlot{kGeminiKeyAccount,
                                "AIza",
                                "Gemini APIキーをキーチェーンに保存しました",
                                "Gemini APIキーの保存に失敗: ",
                                "Gemini APIキーをキーチェーンから削除しました",
                                "Gemini APIキーの削除に失敗: "};

AppResult<std::string> read_api_key(platform::SecretStore* store, const ApiKeySlot& slot) {
  if (!store) return std::unexpected(no_entry());
  auto key = store->get_password(kKeyringService, slot.account);
  if (!key) return std::unexpected(AppError::api_key_not_set());
  return std::move(*key);
}

AppResult<std::string> read_openai_api_key(platform::SecretStore* store) { return read_api_key(store, kOpenAiKeySlot); }
AppResult<std::string> read_gemini_api_key(platform::SecretStore* store) { return read_api_key(store, kGeminiKeySlot); }

AppResult<void> store_api_key(platform::SecretStore* store, const ApiKeySlot& slot, std::string_view key) {
  if (!store) return std::unexpected(no_entry());
  if (key.size() > kMaxApiKeyBytes)
    return std::unexpected(AppError::api(std::string(slot.save_failed) + std::string(kKeyTooLongText)));
  // The secret store keeps a C string: a NUL would cut the key, and no real key holds control characters.
  const bool has_control = std::ranges::any_of(key, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (has_control) return std::unexpected(AppError::api(std::string(slot.save_failed) + std::string(kControlCharText)));
  if (auto r = store->set_password(kKeyringService, slot.account, key); !r)
    return std::unexpected(AppError::api(std::string(slot.save_failed) + r.error()));
  log::info(kTarget, "{}", slot.saved_log);
  return {};
}

AppResult<void> delete_api_key(platform::SecretStore* store, const ApiKeySlot& slot) {
  if (!store) return std::unexpected(no_entry());
  if (auto r = store->delete_password(kKeyringService, slot.account); !r)
    return std::unexpected(AppError::api(std::string(slot.delete_failed) + r.error()));
  log::info(kTarget, "{}", slot.deleted_log);
  return {};
}

std::string mask_api_key(std::string_view key, std::string_view prefix) {
  std::string out = std::string(prefix) + "****";
  const std::size_t n = char_count(key);
  if (n <= 4) return out;
  // Skip to the start of the last four characters.
  std::string_view rest = key;
  rest.remove_prefix(take_chars(key, n - 4).size());
  out += rest;
  return out;
}

}  // namespace orevani
