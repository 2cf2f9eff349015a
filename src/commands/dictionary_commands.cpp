#include "commands/dictionary_commands.h"

#include "commands/app_context.h"
#include "core/text.h"
#include "db/dictionary_repository.h"

namespace orevani {

namespace commands {

ipc::CommandOutput list_dictionary(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->read();
  auto entries = db::load_dictionary_entries(guard.conn());
  if (!entries) return std::unexpected(entries.error());
  return to_json(*entries);
}

ipc::CommandOutput add_dictionary_entry(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string reading = args.text(0);
  const std::string display = args.text(1);
  if (char_count(reading) > db::kFieldCharLimit) return std::unexpected(std::string("読みは256文字以内で入力してください"));
  if (char_count(display) > db::kFieldCharLimit) return std::unexpected(std::string("表記は256文字以内で入力してください"));
  auto guard = ctx.database->lock();
  auto entry = db::insert_dictionary_entry(guard.conn(), reading, display);
  if (!entry) return std::unexpected(entry.error());
  return to_json(*entry);
}

ipc::CommandOutput delete_dictionary_entry(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string id = args.text(0);
  auto guard = ctx.database->lock();
  if (auto r = db::delete_dictionary_entry(guard.conn(), id); !r) return std::unexpected(r.error());
  return Json();
}

ipc::CommandOutput clear_dictionary(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->lock();
  if (auto r = db::clear_dictionary(guard.conn()); !r) return std::unexpected(r.error());
  return Json();
}

ipc::CommandOutput import_dictionary_csv(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string& csv = args.text(0);  // may be tens of megabytes: not copied
  const std::string& mode_text = args.text(1);
  const auto mode = db::parse_import_mode(mode_text);
  if (!mode) return std::unexpected("無効なインポートモード: " + echo_value(mode_text));
  // Only the writes hold the lock: reading the text and building the answer do not need it.
  const auto pairs = db::parse_dictionary_csv(csv);
  auto inserted = [&] {
    auto guard = ctx.database->lock();
    return db::import_dictionary_pairs(guard.conn(), pairs, *mode);
  }();
  if (!inserted) return std::unexpected(inserted.error());
  return to_json(*inserted);
}

ipc::CommandOutput export_dictionary_csv(AppContext& ctx, const ipc::CommandArgs&) {
  auto guard = ctx.database->read();
  auto entries = db::load_dictionary_entries(guard.conn());
  if (!entries) return std::unexpected(entries.error());
  return Json(db::dictionary_csv_text(*entries));
}

}  // namespace commands

}  // namespace orevani
