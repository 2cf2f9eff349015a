#include "services/settings_service.h"

#include <limits>

#include "core/event_names.h"
#include "core/ids.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"

namespace orevani::settings {
namespace {

constexpr const char* kTarget = log_target::kSettingsService;

// Parses one JSON value with surrounding whitespace and nothing else; discarded on any error.
std::optional<Json> parse_value(std::string_view text) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

const std::string* find(const ValueMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void migrate_show_widget(db::Connection& conn) {
  auto stored = get_setting_value(conn, "show_widget");
  if (!stored || !*stored) return;
  auto v = parse_value(**stored);
  if (!v || !v->is_boolean()) return;
  const bool old = v->get<bool>();
  const Choice<WidgetPreset> preset = old ? WidgetPreset::Always : WidgetPreset::Hidden;
  if (auto r = upsert_setting(conn, setting_key(&Settings::widget_display_preset), json_text(Json(preset.text())));
      !r) {
    log::error(kTarget, "show_widget マイグレーション失敗 (set): {}", r.error());
    return;
  }
  auto del = conn.prepare("DELETE FROM settings WHERE key = ?1");
  TextResult<void> deleted = del ? del->bind(1, std::string_view("show_widget")).run()
                                 : TextResult<void>(std::unexpected(del.error()));
  if (!deleted) log::warn(kTarget, "show_widget マイグレーション: 旧キーの削除に失敗: {}", deleted.error());
  log::info(kTarget, "show_widget をマイグレーション: {} → {}", old ? "true" : "false", preset);
}

// One field from the stored texts; an absent or unreadable value leaves the field as it is (an
// optional text becomes none).
void read_field(const ValueMap& map, const SettingField& f, Settings& s) {
  switch (f.kind) {
    case SettingKind::Text: {
      auto ptr = std::get<std::string Settings::*>(f.member);
      s.*ptr = get_string_setting(map, f.key, s.*ptr);
      break;
    }
    case SettingKind::Raw: {
      auto ptr = std::get<std::string Settings::*>(f.member);
      if (const auto* raw = find(map, f.key)) s.*ptr = *raw;
      break;
    }
    case SettingKind::Bool: {
      auto ptr = std::get<bool Settings::*>(f.member);
      s.*ptr = get_bool_setting(map, f.key, s.*ptr);
      break;
    }
    case SettingKind::OptText: {
      auto ptr = std::get<std::optional<std::string> Settings::*>(f.member);
      s.*ptr = get_optional_setting(map, f.key);
      break;
    }
    case SettingKind::Choice: {
      const auto& access = std::get<ChoiceMember>(f.member);
      if (const auto* raw = find(map, f.key))
        if (auto v = parse_value(*raw); v && v->is_string()) access.assign(s, v->get<std::string>());
      break;
    }
    case SettingKind::U32: {
      auto ptr = std::get<std::uint32_t Settings::*>(f.member);
      s.*ptr = get_u32_setting(map, f.key, s.*ptr);
      break;
    }
  }
}

}  // namespace

std::string get_string_setting(const ValueMap& map, std::string_view key, std::string_view def) {
  if (const auto* raw = find(map, key))
    if (auto v = parse_value(*raw); v && v->is_string()) return v->get<std::string>();
  return std::string(def);
}

bool get_bool_setting(const ValueMap& map, std::string_view key, bool def) {
  if (const auto* raw = find(map, key))
    if (auto v = parse_value(*raw); v && v->is_boolean()) return v->get<bool>();
  return def;
}

std::optional<std::string> get_optional_setting(const ValueMap& map, std::string_view key) {
  if (const auto* raw = find(map, key))
    if (auto v = parse_value(*raw); v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::uint32_t get_u32_setting(const ValueMap& map, std::string_view key, std::uint32_t def) {
  if (const auto* raw = find(map, key)) {
    auto v = parse_value(*raw);
    if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  return def;
}

TextResult<std::optional<std::string>> get_setting_value(db::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->text(0));
}

TextResult<void> upsert_setting(db::Connection& conn, std::string_view key, std::string_view value) {
  auto stmt = conn.prepare("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, key).bind(2, value).bind(3, current_timestamp()).run();
}

TextResult<void> save_setting(db::Connection& conn, std::string_view key, std::string_view value) {
  if (value.size() > kMaxSettingValueBytes) {
    const std::string refused = fmt::format("設定値が大きすぎます: {} ({} バイト、上限 {} バイト)", echo_value(key),
                                            value.size(), kMaxSettingValueBytes);
    log::warn(kTarget, "{}", refused);
    return std::unexpected(refused);
  }
  return upsert_setting(conn, key, value);
}

TextResult<Settings> load_settings(db::Connection& conn) {
  migrate_show_widget(conn);

  ValueMap map;
  auto stmt = conn.prepare("SELECT key, value FROM settings");
  if (!stmt) return std::unexpected(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    map.insert_or_assign(stmt->text(0), stmt->text(1));
  }

  Settings s = default_settings();
  for (const auto& f : setting_fields()) read_field(map, f, s);
  return s;
}

void read_one_setting(db::Connection& conn, std::string_view key, Settings& s) {
  auto stored = get_setting_value(conn, key);
  if (!stored || !*stored) return;
  ValueMap map;
  map.emplace(std::string(key), std::move(**stored));
  for (const auto& f : setting_fields())
    if (f.key == key) read_field(map, f, s);
}

Settings load_settings_or_default(db::Connection& conn, EventSink& events) {
  auto s = load_settings(conn);
  if (s) return *s;
  log::warn(log_target::kApp, "設定の読み込みに失敗しました。デフォルト設定で動作します: {}", s.error());
  events.emit(event_names::kSettingsLoadError, Json(s.error()));
  return default_settings();
}

}  // namespace orevani::settings
