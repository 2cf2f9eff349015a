#include <set>
#include <string>

#include <gtest/gtest.h>

#include "coordinator/recording_state.h"
#include "core/event_names.h"
#include "ipc/events.h"
#include "ipc/record_types.h"
#include "models/settings.h"
#include "speech/speech.h"
#include "local_llm/local_llm.h"
#include "testing/event_contract.h"

namespace orevani::ipc {
namespace {

TEST(EventTable, NamesAreUniqueWireNamesWithRegisteredPayloads) {
  RecordTypeTable types;
  const auto events = build_event_registry(types);
  ASSERT_FALSE(events.empty());
  std::set<std::string> names;
  for (const auto& e : events) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // kebab-case, or the shell's own scheme-qualified name.
    const std::string bare = e.name.starts_with("orevani://") ? e.name.substr(10) : e.name;
    EXPECT_FALSE(bare.empty() || bare.front() == '-' || bare.back() == '-' || bare.find("--") != std::string::npos)
        << e.name;
    EXPECT_EQ(bare.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << e.name;
    if (e.payload.kind == TypeDesc::Kind::Reference) {
      const auto it = types.find(e.payload.decl->key());
      EXPECT_TRUE(it != types.end() && it->second.has_value()) << e.name << " payload " << e.payload.decl->name;
    }
  }
  EXPECT_TRUE(names.contains(std::string(event_names::kWindowMoved)));
}

// The payloads as the core's own builders make them.
TEST(EventTable, CoreBuiltPayloadsAreOfTheDeclaredTypes) {
  const std::pair<std::string_view, Json> cases[] = {
      {event_names::kRecordingStateChanged, Json(state_json_name(RecordingState::Idle))},
      {event_names::kRecordingStateChanged, Json(state_json_name(RecordingState::Recording))},
      {event_names::kRecordingStateChanged, Json(state_json_name(RecordingState::Processing))},
      {event_names::kModelDownloadProgress, to_json(ModelDownloadProgress{"whisper-small", 10, 200, 5.0})},
      {event_names::kModelDownloadProgress, to_json(ModelDownloadProgress{"whisper-small", 0, 0, 0})},
      {event_names::kOllamaProgress, to_json(OllamaProgress{"binary", 1, 4, 25.0})},
      {event_names::kOllamaProgress, to_json(OllamaProgress{"complete", 0, 0, 100.0})},
      {event_names::kModelStateChanged, model_state_payload("unloaded", std::nullopt, std::nullopt)},
      {event_names::kModelStateChanged, model_state_payload("loading_failed", "parakeet-v3", "boom")},
      {event_names::kAudioLevel, Json(0.25)},
      {event_names::kAudioLevel, Json(1.0)},
  };
  for (const auto& [event, payload] : cases)
    EXPECT_EQ(event_contract_violation(event, payload), std::nullopt) << event << " " << payload.dump();
}

TEST(EventTable, SettingsChangedCarriesAnyRecordKeyAndNothingElse) {
  for (const auto& f : setting_fields())
    EXPECT_EQ(event_contract_violation(event_names::kSettingsChanged, Json(std::string(f.key))), std::nullopt) << f.key;
  // The record's field name is not a key.
  EXPECT_NE(event_contract_violation(event_names::kSettingsChanged, Json("widgetDisplayPreset")), std::nullopt);
}

TEST(EventContract, IsStrictAboutWhatThePageTypesPromise) {
  const auto progress = ref(types::model_download_progress());
  const auto state = ref(types::model_state_changed_payload());
  struct Case {
    const char* what;
    TypeDesc type;
    Json value;
    bool ok;
  };
  const Case cases[] = {
      {"progress", progress, Json::parse(R"({"modelId":"m","downloaded":1,"total":2,"percentage":50.5})"), true},
      {"field missing", progress, Json::parse(R"({"modelId":"m","downloaded":1,"total":2})"), false},
      {"field undeclared", progress,
       Json::parse(R"({"modelId":"m","downloaded":1,"total":2,"percentage":5,"speed":3})"), false},
      {"snake_case name", progress, Json::parse(R"({"model_id":"m","downloaded":1,"total":2,"percentage":5})"),
       false},
      {"negative count", progress, Json::parse(R"({"modelId":"m","downloaded":-1,"total":2,"percentage":5})"),
       false},
      {"fractional count", progress, Json::parse(R"({"modelId":"m","downloaded":1.5,"total":2,"percentage":5})"),
       false},
      {"nulls present", state, Json::parse(R"({"eventType":"unloaded","modelId":null,"error":null})"), true},
      {"null left out", state, Json::parse(R"({"eventType":"unloaded","modelId":null})"), false},
      {"text where null or text", state, Json::parse(R"({"eventType":"x","modelId":3,"error":null})"), false},
      {"enum variant", ref(types::recording_state()), Json("recording"), true},
      {"enum unknown", ref(types::recording_state()), Json("Recording"), false},
      {"number for f64", f64(), Json(1), true},
      {"text for f64", f64(), Json("1"), false},
      {"list", list(text()), Json::parse(R"(["a","b"])"), true},
      {"list item", list(text()), Json::parse(R"(["a",1])"), false},
      {"i32 range", i32(), Json(std::int64_t{1} << 31), false},
      {"i32 negative", i32(), Json(-5), true},
  };
  for (const auto& c : cases) EXPECT_EQ(!type_mismatch(c.type, c.value).has_value(), c.ok) << c.what;
  EXPECT_NE(event_contract_violation("recording-state-change", Json("idle")), std::nullopt);
}

}  // namespace
}  // namespace orevani::ipc
