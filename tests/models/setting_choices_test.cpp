#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "models/settings.h"
#include "services/settings_service.h"
#include "testing/test_app.h"

namespace orevani {
namespace {

// Every text the page writes for a choice setting, and the value the core must read it as. Written
// out here, not taken from the tables, so a misspelt or missing text in them shows.
template <class E>
struct Known {
  const char* text;
  E value;
};

template <class E>
void expect_known_texts(std::initializer_list<Known<E>> known) {
  EXPECT_EQ(choice_entries<E>().size(), known.size());
  for (const auto& k : known) {
    const Choice<E> read{std::string(k.text)};
    EXPECT_EQ(read.value(), std::optional<E>(k.value)) << k.text;
    EXPECT_EQ(read.text(), k.text);
    EXPECT_EQ(Choice<E>(k.value).text(), k.text);
    EXPECT_EQ(Choice<E>(k.value), read) << k.text;
  }
}

TEST(SettingChoices, EveryStoredTextReadsAsItsValueAndWritesBackTheSame) {
  expect_known_texts<ProcessingMode>({{"online", ProcessingMode::Online}, {"offline", ProcessingMode::Offline}});
  expect_known_texts<WidgetPreset>({{"always", WidgetPreset::Always},
                                    {"recording_only", WidgetPreset::RecordingOnly},
                                    {"hidden", WidgetPreset::Hidden},
                                    {"custom", WidgetPreset::Custom}});
  expect_known_texts<WidgetPhase>({{"idle", WidgetPhase::Idle},
                                   {"recording", WidgetPhase::Recording},
                                   {"processing", WidgetPhase::Processing},
                                   {"result", WidgetPhase::Result}});
  expect_known_texts<WidgetTheme>({{"light", WidgetTheme::Light}, {"dark", WidgetTheme::Dark}});
  expect_known_texts<TrayClickAction>({{"open_settings", TrayClickAction::OpenSettings},
                                       {"toggle_recording", TrayClickAction::ToggleRecording},
                                       {"open_history", TrayClickAction::OpenHistory}});
  expect_known_texts<PasteMethod>({{"ctrl_v", PasteMethod::CtrlV},
                                   {"ctrl_shift_v", PasteMethod::CtrlShiftV},
                                   {"shift_insert", PasteMethod::ShiftInsert},
                                   {"direct", PasteMethod::Direct},
                                   {"none", PasteMethod::None}});
  expect_known_texts<ClipboardHandling>(
      {{"dont_modify", ClipboardHandling::DontModify}, {"copy_to_clipboard", ClipboardHandling::CopyToClipboard}});
}

// Matching is exact: near misses are some other version's value, kept as they are and equal to no value,
// so each reader takes its "anything else" branch.
TEST(SettingChoices, AnOtherTextIsKeptAndMatchesNoValue) {
  for (const char* text : {"Offline", "offline ", " online", "", "OFFLINE", "offline\n", "auto"}) {
    const Choice<ProcessingMode> mode{std::string(text)};
    EXPECT_EQ(mode.value(), std::nullopt) << text;
    EXPECT_EQ(mode.text(), text);
    EXPECT_NE(mode, ProcessingMode::Online) << text;
    EXPECT_NE(mode, ProcessingMode::Offline) << text;
  }
  const Choice<PasteMethod> method{std::string("ctrl_alt_v")};
  EXPECT_EQ(fmt::format("method={}", method), "method=ctrl_alt_v");
  EXPECT_NE(method, Choice<PasteMethod>(PasteMethod::CtrlV));
}

// Through the store: a known text, another version's text and a value that is no text at all, for
// every choice field. Another text reaches the page unchanged; no text at all is the default.
TEST(SettingChoices, StoredChoicesReachThePageAsStored) {
  struct Case {
    const char* key;
    const char* json;
    const char* known;
    const char* fallback;
  } cases[] = {
      {"widget_display_preset", "widgetDisplayPreset", "custom", "always"},
      {"widget_display_from", "widgetDisplayFrom", "processing", "idle"},
      {"widget_display_to", "widgetDisplayTo", "recording", "result"},
      {"widget_theme", "widgetTheme", "dark", "light"},
      {"tray_left_click_action", "trayLeftClickAction", "open_history", "open_settings"},
      {"paste_method", "pasteMethod", "direct", "ctrl_v"},
      {"clipboard_handling", "clipboardHandling", "copy_to_clipboard", "dont_modify"},
      {"transcription_mode", "transcriptionMode", "offline", "online"},
      {"output_rules_mode", "outputRulesMode", "offline", "online"},
      {"translation_mode", "translationMode", "offline", "online"},
  };
  std::size_t choice_fields = 0;
  for (const auto& f : setting_fields()) choice_fields += f.kind == SettingKind::Choice;
  EXPECT_EQ(choice_fields, std::size(cases));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::pair<std::string, std::string> stored_and_seen[] = {
        {json_text(Json(c.known)), c.known},
        {R"("Some Future Value")", "Some Future Value"},
        {"7", c.fallback},
        {c.known, c.fallback},  // unquoted: not JSON text
    };
    for (const auto& [stored, seen] : stored_and_seen) {
      test::TestApp app;
      auto g = app.lock();
      ASSERT_TRUE(settings::save_setting(g.conn(), c.key, stored));
      auto s = settings::load_settings(g.conn());
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(to_json(*s)[c.json], seen) << stored;
    }
  }
}

}  // namespace
}  // namespace orevani
