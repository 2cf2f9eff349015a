#include "commands/local_llm_commands.h"

#include "commands/app_context.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "local_llm/local_llm.h"

namespace orevani::commands {

namespace {

constexpr std::string_view kTarget = log_target::kOllamaCommands;

std::expected<std::shared_ptr<OllamaManager>, std::string> manager(AppContext& ctx) {
  auto m = ctx.ollama_manager();
  if (!m) return std::unexpected(AppError::ollama_server("ローカルサーバーを利用できません").message());
  return m;
}

LocalLlmProgressFn progress_to(AppContext& ctx) {
  return [events = ctx.events](const OllamaProgress& p) { emit_ollama_progress(events.get(), p); };
}

}  // namespace

ipc::CommandOutput ollama_get_status(AppContext& ctx, const ipc::CommandArgs&) {
  auto m = ctx.ollama_manager();
  if (!m || !ctx.database) return to_json(OllamaStatus{});
  return to_json(ollama_status(*m, *ctx.database));
}

ipc::CommandOutput ollama_download_binary(AppContext& ctx, const ipc::CommandArgs&) {
  auto m = manager(ctx);
  if (!m) return std::unexpected(m.error());
  const auto emit = progress_to(ctx);
  LocalLlmInstallOptions options;
  options.release = ctx.config.local_llm.release;
  options.runtime = ctx.runtime;
  if (auto r = download_binary(**m, options, emit); !r) return std::unexpected(r.error().message());
  emit({"starting", 0, 0, 0.0});
  // The user asked for the engine: start it whatever the offline settings say.
  if (auto r = (*m)->ensure_running(); !r)
    log::warn(kTarget, "ダウンロード後のOllamaサーバー自動起動に失敗: {}", r.error().message());
  emit({"complete", 0, 0, 100.0});
  return Json(nullptr);
}

ipc::CommandOutput ollama_pull_model(AppContext& ctx, const ipc::CommandArgs& args) {
  auto m = manager(ctx);
  if (!m) return std::unexpected(m.error());
  auto r = pull_model(**m, (*m)->base_url(), *(*m)->cancel_flag(), args.text(0), progress_to(ctx), *ctx.clock);
  if (!r) return std::unexpected(r.error().message());
  return Json(nullptr);
}

ipc::CommandOutput ollama_cancel_operation(AppContext& ctx, const ipc::CommandArgs&) {
  if (auto m = ctx.ollama_manager()) m->cancel_flag()->store(true);
  return Json(nullptr);
}

}  // namespace orevani::commands
