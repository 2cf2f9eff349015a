#include "commands/key_commands.h"

#include "commands/app_context.h"
#include "cloud/cloud.h"
#include "services/api_keys.h"

namespace orevani {

namespace {

// The key commands of one service: the same steps with its own slot and checker.
template <const ApiKeySlot& Slot>
struct KeyCommands {
  static ipc::CommandOutput set(AppContext& ctx, const ipc::CommandArgs& args) {
    if (auto r = store_api_key(ctx.secrets.get(), Slot, args.text(0)); !r) return std::unexpected(r.error().message());
    return Json();
  }
  static ipc::CommandOutput exists(AppContext& ctx, const ipc::CommandArgs&) {
    return Json(read_api_key(ctx.secrets.get(), Slot).has_value());
  }
  static ipc::CommandOutput masked(AppContext& ctx, const ipc::CommandArgs&) {
    auto key = read_api_key(ctx.secrets.get(), Slot);
    if (!key) return std::unexpected(key.error().message());
    return Json(mask_api_key(*key, Slot.mask_prefix));
  }
  static ipc::CommandOutput remove(AppContext& ctx, const ipc::CommandArgs&) {
    if (auto r = delete_api_key(ctx.secrets.get(), Slot); !r) return std::unexpected(r.error().message());
    return Json();
  }
};

ipc::CommandOutput answer_check(const AppResult<bool>& r) {
  if (!r) return std::unexpected(r.error().message());
  return Json(*r);
}

// An over-long key is refused before any request: no service would take it, and sending it
// only costs memory.
template <AppResult<bool> (*Check)(const cloud::Config&, std::string_view)>
ipc::CommandOutput check_key(const AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string& key = args.text(0);
  if (key.size() > kMaxApiKeyBytes) return std::unexpected(AppError::api(std::string(kKeyTooLongText)).message());
  return answer_check(Check(ctx.config.cloud, key));
}

}  // namespace

namespace commands {

using OpenAi = KeyCommands<kOpenAiKeySlot>;
using Gemini = KeyCommands<kGeminiKeySlot>;

ipc::CommandOutput validate_api_key(AppContext& ctx, const ipc::CommandArgs& args) {
  return check_key<&openai::openai_check_key>(ctx, args);
}
ipc::CommandOutput set_api_key(AppContext& ctx, const ipc::CommandArgs& args) { return OpenAi::set(ctx, args); }
ipc::CommandOutput get_api_key_exists(AppContext& ctx, const ipc::CommandArgs& args) { return OpenAi::exists(ctx, args); }
ipc::CommandOutput get_api_key(AppContext& ctx, const ipc::CommandArgs& args) { return OpenAi::masked(ctx, args); }
ipc::CommandOutput delete_api_key(AppContext& ctx, const ipc::CommandArgs& args) { return OpenAi::remove(ctx, args); }

ipc::CommandOutput validate_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args) {
  return check_key<&gemini::gemini_check_key>(ctx, args);
}
ipc::CommandOutput set_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args) { return Gemini::set(ctx, args); }
ipc::CommandOutput get_gemini_api_key_exists(AppContext& ctx, const ipc::CommandArgs& args) {
  return Gemini::exists(ctx, args);
}
ipc::CommandOutput get_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args) { return Gemini::masked(ctx, args); }
ipc::CommandOutput delete_gemini_api_key(AppContext& ctx, const ipc::CommandArgs& args) {
  return Gemini::remove(ctx, args);
}

}  // namespace commands

}  // namespace orevani
