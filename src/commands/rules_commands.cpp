#include "commands/rules_commands.h"

#include "commands/app_context.h"
#include "db/rules_repository.h"

namespace orevani {

namespace commands {

constexpr std::size_t kMaxRuleChars = 1000;

ipc::CommandOutput list_rules(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->read();
  auto rules = db::load_prompt_rules(guard.conn());
  if (!rules) return std::unexpected(rules.error());
  return to_json(*rules);
}

ipc::CommandOutput add_rule(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string content = args.text(0);
  if (char_count(content) > kMaxRuleChars) return std::unexpected(std::string("ルールは1000文字以内で入力してください"));
  auto guard = ctx.database->lock();
  auto rule = db::insert_prompt_rule(guard.conn(), content);
  if (!rule) return std::unexpected(rule.error());
  return to_json(*rule);
}

ipc::CommandOutput delete_rule(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string id = args.text(0);
  auto guard = ctx.database->lock();
  if (auto r = db::delete_prompt_rule(guard.conn(), id); !r) return std::unexpected(r.error());
  return Json();
}

ipc::CommandOutput clear_rules(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->lock();
  if (auto r = db::clear_prompt_rules(guard.conn()); !r) return std::unexpected(r.error());
  return Json();
}

}  // namespace commands

}  // namespace orevani
