#pragma once

#include <string>
#include <string_view>

#include "core/events.h"
#include "db/sqlite.h"
#include "models/settings.h"

// What the tray menu's and the widget menu's rows share when they write a setting.
namespace orevani::tray {

// Writes one key for a menu row. A failed write leaves the stored value as it was and is logged;
// the row's announcement and rebuild still follow, so the menu shows what is really stored.
void write_menu_setting(db::Connection& conn, std::string_view target, std::string_view key, std::string_view value);
// `settings-changed` with the written key; a failed emission is dropped.
void announce(EventSink& events, std::string_view key);
// The record's value of `translation_enabled` or `silence_auto_stop`.
bool flag_of(const Settings& s, std::string_view key);
// "online" after exactly "offline", "offline" after anything else.
ProcessingMode next_mode(const Settings& s);

}  // namespace orevani::tray
