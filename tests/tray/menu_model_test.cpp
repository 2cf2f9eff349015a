#include "tray/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orevani::tray {
namespace {

using platform::Menu;
using platform::MenuItemKind;

// One line per row: "kind id label [x]", submenu rows indented.
std::vector<std::string> lines(const Menu& menu, const std::string& indent = "") {
  std::vector<std::string> out;
  for (const auto& i : menu) {
    switch (i.kind) {
      case MenuItemKind::Separator: out.push_back(indent + "---"); break;
      case MenuItemKind::Plain: out.push_back(indent + i.id + " " + i.label); break;
      case MenuItemKind::Check: out.push_back(indent + i.id + " " + i.label + (i.checked ? " [x]" : " [ ]")); break;
      case MenuItemKind::Submenu:
        out.push_back(indent + "> " + i.label);
        for (auto& l : lines(i.children, indent + "  ")) out.push_back(l);
        break;
    }
  }
  return out;
}

const Devices kDevices = std::vector<audio::AudioDevice>{{"Built-in", true}, {"USB \"Pro\"", false}};

TEST(TrayMenu, DefaultsInJapanese) {
  EXPECT_EQ(lines(build_tray_menu(default_settings(), kDevices)),
            (std::vector<std::string>{"history 履歴", "toggle_translation 翻訳 [ ]", "toggle_silence 無音自動停止 [x]",
                                      "> マイク", "  mic_Built-in Built-in [x]", "  mic_USB \"Pro\" USB \"Pro\" [ ]",
                                      "toggle_offline オフラインモード [ ]", "---", "settings 設定を開く",
                                      "widget_toggle ウィジェット表示 [x]", "---", "quit 終了"}));
}

TEST(TrayMenu, JapaneseOnlyForExactlyJa) {
  for (const char* lang : {"en", "JA", "ja-JP", ""}) {
    Settings s = default_settings();
    s.language = lang;
    EXPECT_EQ(lines(build_tray_menu(s, kDevices)),
              (std::vector<std::string>{"history History", "toggle_translation Translation [ ]",
                                        "toggle_silence Silence Auto-Stop [x]", "> Microphone",
                                        "  mic_Built-in Built-in [x]", "  mic_USB \"Pro\" USB \"Pro\" [ ]",
                                        "toggle_offline Offline Mode [ ]", "---", "settings Open Settings",
                                        "widget_toggle Show Widget [x]", "---", "quit Quit"}))
        << "'" << lang << "'";
  }
}

TEST(TrayMenu, FlagsLeaveRowsOutButNeverTheFixedOnes) {
  Settings s = default_settings();
  s.language = "en";
  s.tray_menu_history = s.tray_menu_translation = s.tray_menu_silence = s.tray_menu_microphone =
      s.tray_menu_offline = false;
  s.tray_menu_settings = false;  // not consulted
  EXPECT_EQ(lines(build_tray_menu(s, kDevices)),
            (std::vector<std::string>{"---", "settings Open Settings", "widget_toggle Show Widget [x]", "---",
                                      "quit Quit"}));
  s.tray_menu_silence = true;
  EXPECT_EQ(lines(build_tray_menu(s, kDevices))[0], "toggle_silence Silence Auto-Stop [x]");
}

TEST(TrayMenu, ChecksFollowTheStoredValues) {
  Settings s = default_settings();
  s.language = "en";
  struct Case {
    const char* preset;
    bool shown;
  } presets[] = {{"hidden", false}, {"always", true}, {"recording_only", true}, {"Hidden", true}, {"", true}};
  for (const auto& c : presets) {
    s.widget_display_preset = Choice<WidgetPreset>(c.preset);
    EXPECT_EQ(build_tray_menu(s, kDevices)[7].checked, c.shown) << c.preset;
  }
  struct Mode {
    const char* mode;
    bool offline;
  } modes[] = {{"offline", true}, {"online", false}, {"OFFLINE", false}, {"offline ", false}};
  for (const auto& c : modes) {
    s.transcription_mode = Choice<ProcessingMode>(c.mode);
    EXPECT_EQ(build_tray_menu(s, kDevices)[4].checked, c.offline) << c.mode;
  }
  s.translation_enabled = true;
  s.silence_auto_stop = false;
  EXPECT_TRUE(build_tray_menu(s, kDevices)[1].checked);
  EXPECT_FALSE(build_tray_menu(s, kDevices)[2].checked);
}

TEST(TrayMenu, MicrophoneRule) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<bool> checked;
  } cases[] = {
      {std::nullopt, {true, false}},     // nothing stored: the default device
      {"", {true, false}},               // empty: the default device
      {"USB \"Pro\"", {false, true}},    // the name, byte for byte
      {"usb \"pro\"", {false, false}},   // no such name: nothing
      {"Gone", {false, false}},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.microphone_device_id = c.stored;
    const auto sub = build_tray_menu(s, kDevices)[3];
    ASSERT_EQ(sub.kind, MenuItemKind::Submenu);
    ASSERT_EQ(sub.children.size(), 2u);
    EXPECT_EQ(sub.children[0].checked, c.checked[0]) << c.stored.value_or("(none)");
    EXPECT_EQ(sub.children[1].checked, c.checked[1]) << c.stored.value_or("(none)");
  }
  // Two devices of one name share an id and a check.
  const Devices twins = std::vector<audio::AudioDevice>{{"Mic", false}, {"Mic", true}};
  Settings s = default_settings();
  s.microphone_device_id = "Mic";
  const auto sub = build_tray_menu(s, twins)[3];
  EXPECT_EQ(sub.children[0].id, sub.children[1].id);
  EXPECT_TRUE(sub.children[0].checked && sub.children[1].checked);
  // An unreadable device list leaves the submenu present and empty.
  const Devices failed = std::unexpected(AppError::microphone_not_found());
  EXPECT_EQ(lines(build_tray_menu(default_settings(), failed))[3], "> マイク");
  EXPECT_TRUE(build_tray_menu(default_settings(), failed)[3].children.empty());
}

TEST(WidgetMenu, DefaultsAndFlags) {
  EXPECT_EQ(lines(build_widget_menu(default_settings(), kDevices)),
            (std::vector<std::string>{"widget_translation 翻訳 [ ]", "widget_silence 無音検出 [x]", "---",
                                      "widget_settings 設定を開く", "widget_hide ウィジェットを隠す"}));
  Settings s = default_settings();
  s.language = "en-US";
  s.widget_menu_history = s.widget_menu_microphone = s.widget_menu_offline = true;
  s.widget_menu_settings = false;  // not consulted
  s.microphone_device_id = "";
  s.transcription_mode = ProcessingMode::Offline;
  EXPECT_EQ(lines(build_widget_menu(s, kDevices)),
            (std::vector<std::string>{"widget_history History", "widget_translation Translation [ ]",
                                      "widget_silence Silence Detection [x]", "> Microphone",
                                      "  widget_mic_Built-in Built-in [x]",
                                      "  widget_mic_USB \"Pro\" USB \"Pro\" [ ]",
                                      "widget_toggle_offline Offline Mode [x]", "---",
                                      "widget_settings Open Settings", "widget_hide Hide Widget"}));
}

}  // namespace
}  // namespace orevani::tray
