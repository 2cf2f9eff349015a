#include "services/local_server.h"

#include "core/text.h"
#include "services/settings_service.h"

namespace orevani {
namespace {

Json read_key(db::Connection& conn, std::string_view key) {
  auto v = settings::get_setting_value(conn, key);
  if (!v || !*v) return Json();
  Json j = Json::parse(**v, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

bool is_true(const Json& j) { return j.is_boolean() && j.get<bool>(); }
bool is_offline(const Json& j) { return j.is_string() && j.get<std::string>() == "offline"; }

}  // namespace

bool needs_ollama(db::Connection& conn) {
  return (is_true(read_key(conn, "translation_enabled")) && is_offline(read_key(conn, "translation_mode"))) ||
         (is_true(read_key(conn, "format_enabled")) && is_offline(read_key(conn, "output_rules_mode")));
}

}  // namespace orevani
