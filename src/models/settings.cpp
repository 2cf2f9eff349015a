#include "models/settings.h"

namespace orevani {

std::span<const SettingField> setting_fields() {
  static const SettingField kFields[] = {
#define OREVANI_SETTINGS_DESC(member, json, key, kind, def) {json, key, SettingKind::kind, &Settings::member},
      OREVANI_SETTINGS_FIELDS(OREVANI_SETTINGS_DESC)
#undef OREVANI_SETTINGS_DESC
  };
  return kFields;
}

Settings default_settings() { return Settings{}; }

Json to_json(const Settings& s) {
  Json out = Json::object();
  for (const auto& f : setting_fields()) {
    std::visit(
        [&](auto ptr) {
          const auto& v = s.*ptr;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::optional<std::string>>) out[std::string(f.json_name)] = v ? Json(*v) : Json();
          else out[std::string(f.json_name)] = v;
        },
        f.member);
  }
  return out;
}

}  // namespace orevani
