#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "core/events.h"
#include "db/sqlite.h"
#include "models/settings.h"

namespace orevani::settings {

using ValueMap = std::map<std::string, std::string, std::less<>>;

// Reads the whole table and falls back field by field; fails only when the table can't be read.
TextResult<Settings> load_settings(db::Connection& conn);
// load_settings, or the defaults after a warning and `settings-load-error`.
Settings load_settings_or_default(db::Connection& conn, EventSink& events);

// Reads the record field's stored value into s as load_settings would; leaves it as it is when the
// key is absent, unreadable or the table can't be read.
void read_one_setting(db::Connection& conn, std::string_view key, Settings& s);
// One record field alone (no migration, no other key read): the stored value or the default.
template <class T>
T read_setting(db::Connection& conn, T Settings::*member) {
  Settings s = default_settings();
  read_one_setting(conn, setting_key(member), s);
  return s.*member;
}

TextResult<std::optional<std::string>> get_setting_value(db::Connection& conn, std::string_view key);
TextResult<void> upsert_setting(db::Connection& conn, std::string_view key, std::string_view value);
// No setting needs anywhere near this; a bigger value would slow every later read of the table.
inline constexpr std::size_t kMaxSettingValueBytes = 1024 * 1024;

// What commands and menus call; the error is the database's message, or the refusal of a value
// over kMaxSettingValueBytes (then nothing is written).
TextResult<void> save_setting(db::Connection& conn, std::string_view key, std::string_view value);

std::string get_string_setting(const ValueMap& map, std::string_view key, std::string_view def);
bool get_bool_setting(const ValueMap& map, std::string_view key, bool def);
std::optional<std::string> get_optional_setting(const ValueMap& map, std::string_view key);
std::uint32_t get_u32_setting(const ValueMap& map, std::string_view key, std::uint32_t def);

}  // namespace orevani::settings
