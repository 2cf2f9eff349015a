#include "models/settings.h"

namespace orevani {
namespace {

template <class T>
struct IsChoice : std::false_type {};
template <class E>
struct IsChoice<Choice<E>> : std::true_type {};

// What a field entry holds for the member: its pointer, or for a choice its text accessors.
template <auto Ptr>
SettingField::Member member_of() {
  using T = std::remove_cvref_t<decltype(std::declval<Settings&>().*Ptr)>;
  if constexpr (IsChoice<T>::value) {
    return ChoiceMember{[](const Settings& s) -> const std::string& { return (s.*Ptr).text(); },
                        [](Settings& s, std::string text) { s.*Ptr = T(std::move(text)); }};
  } else {
    return Ptr;
  }
}

}  // namespace

std::span<const SettingField> setting_fields() {
  static const SettingField kFields[] = {
#define OREVANI_SETTINGS_DESC(member, json, key, kind, def) \
  {json, key, settings_detail::kind_##kind, member_of<&Settings::member>()},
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
          if constexpr (std::is_same_v<decltype(ptr), ChoiceMember>) {
            out[std::string(f.json_name)] = ptr.text(s);
          } else {
            const auto& v = s.*ptr;
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::optional<std::string>>) out[std::string(f.json_name)] = v ? Json(*v) : Json();
            else out[std::string(f.json_name)] = v;
          }
        },
        f.member);
  }
  return out;
}

}  // namespace orevani
