#include "commands/history_commands.h"

#include "commands/app_context.h"
#include "db/history_repository.h"

namespace orevani {

namespace commands {

constexpr std::size_t kMaxQueryChars = 200;

ipc::CommandOutput get_history(AppContext& ctx, const ipc::CommandArgs& args) {
  const auto offset = args.u64(0);
  const auto limit = args.u64(1);
  auto guard = ctx.database->read();
  auto page = db::load_history_page(guard.conn(), offset, limit);
  if (!page) return std::unexpected(page.error());
  return to_json(*page);
}

ipc::CommandOutput search_history(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string query = args.text(0);
  const auto offset = args.u64(1);
  const auto limit = args.u64(2);
  if (char_count(query) > kMaxQueryChars) return std::unexpected(std::string("検索クエリは200文字以内で入力してください"));
  const std::string pattern = db::escape_like_pattern(query);
  auto guard = ctx.database->read();
  auto page = db::search_history_page(guard.conn(), pattern, offset, limit);
  if (!page) return std::unexpected(page.error());
  return to_json(*page);
}

ipc::CommandOutput delete_history_entry(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string id = args.text(0);
  auto guard = ctx.database->lock();
  if (auto r = db::delete_history_entry(guard.conn(), id); !r) return std::unexpected(r.error());
  return Json();
}

}  // namespace commands

}  // namespace orevani
