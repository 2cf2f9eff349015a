#include "commands/hotkey_commands.h"

#include <algorithm>
#include <set>

#include "commands/app_context.h"
#include "core/log_targets.h"
#include "core/logging.h"
#include "core/text.h"
#include "services/settings_service.h"
#include "shortcut/bindings.h"
#include "shortcut/shortcut_status.h"
#include "shortcut/shortcuts.h"

namespace orevani {

namespace {

using shortcut::BindingEntry;
using shortcut::Bindings;
using shortcut::HotkeyKey;

constexpr const char* kTarget = log_target::kHotkeyCommands;

struct SettingKeys {
  std::string_view key;
  std::string_view modifiers;
};

SettingKeys setting_keys(std::string_view id) {
  if (id == shortcut::kToggleId) return {"toggle_hotkey_key", "toggle_hotkey_modifiers"};
  return {"ptt_hotkey_key", "ptt_hotkey_modifiers"};
}

std::string invalid_id(std::string_view id) { return fmt::format("無効なバインディングIDです: {}", echo_value(id)); }

Json refusal(std::string message) {
  Json j = Json::object();
  j["success"] = false;
  j["binding"] = nullptr;
  j["error"] = std::move(message);
  return j;
}

Json binding_json(const std::string& key, const std::vector<std::string>& modifiers) {
  Json j = Json::object();
  j["key"] = key;
  j["modifiers"] = modifiers;
  return j;
}

// ["Ctrl", "Shift"]
std::string list_notation(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

std::vector<std::string> string_list(std::string_view json_text) {
  const Json value = Json::parse(json_text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& e : value) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Both settings of one binding in one savepoint: either both are written or neither.
TextResult<void> store_binding(db::Connection& conn, std::string_view id, const std::string& key,
                               const std::vector<std::string>& modifiers) {
  const auto keys = setting_keys(id);
  return db::with_savepoint(conn, "hotkey_binding", [&] {
    auto written = settings::save_setting(conn, keys.key, json_text(Json(key)));
    if (written) written = settings::save_setting(conn, keys.modifiers, json_text(Json(modifiers)));
    return written;
  });
}

ipc::CommandOutput set_suspended(AppContext& ctx, const std::string& id, bool suspended) {
  if (id != shortcut::kToggleId && id != shortcut::kPttId) return std::unexpected(invalid_id(id));
  // The key tap is told after the lock is released and gives the old combination back to the desktop.
  ctx.hotkey_bindings->write([&](Bindings& b) {
    b.find(id)->suspended = suspended;
    if (suspended) log::info(kTarget, "ホットキーバインディングを一時無効化: {}", id);
    else log::info(kTarget, "ホットキーバインディングを再登録: {}", id);
  });
  return Json();
}

}  // namespace

namespace commands {

ipc::CommandOutput get_hotkey_bindings(AppContext& ctx, const ipc::CommandArgs&) {
  shortcut::StoredHotkeys stored;
  {
    auto guard = ctx.database->lock();
    stored = shortcut::read_stored_hotkeys(guard.conn());
  }
  Json out = Json::object();
  out["toggle"] = binding_json(stored.toggle_key, string_list(stored.toggle_modifiers));
  out["ptt"] = binding_json(stored.ptt_key, string_list(stored.ptt_modifiers));
  return out;
}

ipc::CommandOutput change_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args) {
  return apply_hotkey_binding(ctx, args.text(0), args.text(1), args.strings(2));
}

ipc::CommandOutput reset_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args) {
  const std::string id = args.text(0);
  const auto def = id == shortcut::kToggleId ? shortcut::default_toggle_binding() : shortcut::default_ptt_binding();
  return apply_hotkey_binding(ctx, id, def.key, string_list(def.modifiers));
}

ipc::CommandOutput suspend_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args) {
  return set_suspended(ctx, args.text(0), true);
}

ipc::CommandOutput resume_hotkey_binding(AppContext& ctx, const ipc::CommandArgs& args) {
  return set_suspended(ctx, args.text(0), false);
}

ipc::CommandOutput get_shortcut_status(AppContext& ctx, const ipc::CommandArgs&) {
  return shortcut::to_json(*ctx.shortcut_status);
}

// There is no accessibility pane to open on this system: the key tap needs no permission.
ipc::CommandOutput open_accessibility_settings(AppContext&, const ipc::CommandArgs&) { return Json(); }

}  // namespace commands

ipc::CommandOutput apply_hotkey_binding(AppContext& ctx, const std::string& id, const std::string& key,
                                        const std::vector<std::string>& modifiers) {
  if (id != shortcut::kToggleId && id != shortcut::kPttId) return refusal(invalid_id(id));
  const auto parsed_key = shortcut::parse_key_name(key);
  if (!parsed_key) return refusal(fmt::format("無効なキーです: {}", echo_value(key)));
  if (modifiers.empty()) return refusal("修飾キーが必要です");
  std::vector<HotkeyKey> parsed_mods;
  for (const auto& name : modifiers) {
    auto m = shortcut::parse_modifier_name(name);
    if (!m) return refusal("無効な修飾キーが含まれています");
    parsed_mods.push_back(*m);
  }
  const std::set<HotkeyKey> mod_set(parsed_mods.begin(), parsed_mods.end());
  const bool conflict = ctx.hotkey_bindings->read([&](const Bindings& b) {
    const BindingEntry& other = id == shortcut::kToggleId ? b.ptt : b.toggle;
    return other.key == *parsed_key && std::set<HotkeyKey>(other.modifiers.begin(), other.modifiers.end()) == mod_set;
  });
  if (conflict) return refusal("このキーの組み合わせは既に使用されています");

  auto guard = ctx.database->lock();
  // Store first, then memory: a failed write leaves both as they were.
  if (auto stored = store_binding(guard.conn(), id, key, modifiers); !stored) return std::unexpected(stored.error());
  ctx.hotkey_bindings->write([&](Bindings& b) {
    BindingEntry& entry = *b.find(id);
    entry.key = *parsed_key;
    entry.modifiers = parsed_mods;
    entry.suspended = false;
  });
  log::info(kTarget, "ホットキーバインディングを変更: {} = {}+{}", id, echo_value(list_notation(modifiers)), key);

  Json out = Json::object();
  out["success"] = true;
  out["binding"] = binding_json(key, modifiers);
  out["error"] = nullptr;
  return out;
}

}  // namespace orevani
