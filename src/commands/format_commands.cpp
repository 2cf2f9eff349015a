#include "commands/format_commands.h"

#include "commands/app_context.h"
#include "db/format_category_repository.h"

namespace orevani {

namespace commands {

ipc::CommandOutput list_format_categories(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->read();
  auto list = db::load_format_categories(guard.conn());
  if (!list) return std::unexpected(list.error());
  return to_json(*list);
}

ipc::CommandOutput add_format_category(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string name = args.text(0);
  const auto patterns = args.strings(1);
  const auto keywords = args.strings(2);
  const std::string prompt = args.text(3);
  if (auto msg = validate_format_category(name, patterns, keywords, prompt)) return std::unexpected(*msg);
  auto guard = ctx.database->lock();
  auto category = db::insert_format_category(guard.conn(), name, patterns, keywords, prompt);
  if (!category) return std::unexpected(category.error());
  return to_json(*category);
}

ipc::CommandOutput update_format_category(AppContext& ctx, const ipc::CommandArgs& args) {
  auto category = format_category_from_json(args.json(0));
  if (!category) return std::unexpected(std::string("invalid args `category` for command `update_format_category`"));
  if (auto msg = validate_format_category(category->name, category->process_patterns, category->browser_keywords,
                                          category->format_prompt))
    return std::unexpected(*msg);
  auto guard = ctx.database->lock();
  if (auto r = db::update_format_category(guard.conn(), *category); !r) return std::unexpected(r.error());
  return Json();
}

ipc::CommandOutput delete_format_category(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string id = args.text(0);
  auto guard = ctx.database->lock();
  if (auto r = db::delete_format_category(guard.conn(), id); !r) return std::unexpected(r.error());
  return Json();
}

ipc::CommandOutput reorder_format_categories(AppContext& ctx, const ipc::CommandArgs& args) {
  const auto ids = args.strings(0);
  auto guard = ctx.database->lock();
  if (auto r = db::reorder_format_categories(guard.conn(), ids); !r) return std::unexpected(r.error());
  return Json();
}

}  // namespace commands

}  // namespace orevani
