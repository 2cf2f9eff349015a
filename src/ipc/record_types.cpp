#include "ipc/record_types.h"

#include "models/settings.h"

// A record's location ("src/models/audio:5:48", …) is the place the interface fixes for it, part
// of the type's identity (TypeDecl::location), not a path of this tree: it is kept as it is.
namespace orevani::ipc::types {
namespace {

FieldDecl f(std::string name, TypeDesc type, std::vector<std::string> doc = {}) {
  return {std::move(name), std::move(doc), std::move(type)};
}

}  // namespace

const TypeDecl& audio_device() {
  static const TypeDecl d{"AudioDevice", {"マイクデバイス情報"}, "src/models/audio:5:48",
                          {f("name", text(), {"デバイス名"}), f("is_default", boolean(), {"デフォルトデバイスかどうか"})},
                          {}, false};
  return d;
}

const TypeDecl& recording_state() {
  static const TypeDecl d{"RecordingState", {"録音状態"}, "src/models/audio:14:69", {},
                          {{"idle", {"待機中"}}, {"recording", {"録音中"}}, {"processing", {"文字起こし処理中"}}}, true};
  return d;
}

const TypeDecl& settings() {
  static const TypeDecl d = [] {
    TypeDecl t{"Settings",
               {"アプリケーション設定", "", "Phase 4で使用するフィールドを定義。", "将来フェーズで新しいフィールドを追加する。"},
               "src/models/settings:25:48", {}, {}, false};
    // Field names and types from the record's own list; a choice goes to the page as its text.
    const auto type_of = [](SettingKind kind) -> TypeDesc {
      switch (kind) {
        case SettingKind::Bool: return boolean();
        case SettingKind::OptText: return nullable(text());
        case SettingKind::U32: return u32();
        case SettingKind::Text:
        case SettingKind::Raw:
        case SettingKind::Choice: break;
      }
      return text();
    };
    for (const auto& field : setting_fields()) t.fields.push_back(f(std::string(field.json_name), type_of(field.kind)));
    return t;
  }();
  return d;
}

const TypeDecl& engine_type() {
  static const TypeDecl d{"EngineType", {"モデルエンジン種別"}, "src/models/model:10:48", {},
                          {{"whisper", {"whisper.cpp (ggml形式、GPU加速対応)"}},
                           {"parakeet", {"Parakeet V3 (ONNX形式、CPU最適化、INT8量子化)"}},
                           {"sense_voice", {"SenseVoice-Small (ONNX形式、非自己回帰型、超低遅延、5言語対応)"}}},
                          true};
  return d;
}

const TypeDecl& model_info() {
  static const TypeDecl d{"ModelInfo", {"モデル情報"}, "src/models/model:22:48",
                          {f("id", text(), {"モデルID (例: \"whisper-small\", \"parakeet-v3\")"}),
                           f("name", text(), {"表示名 (例: \"Whisper Small\")"}),
                           f("filename", text(), {"ファイル名 (例: \"ggml-small.bin\")"}),
                           f("url", text(), {"ダウンロードURL"}),
                           f("sizeMb", u64(), {"ファイルサイズ (MB)"}),
                           f("engineType", ref(engine_type()), {"エンジン種別"}),
                           f("isDirectory", boolean(), {"tar.gz展開が必要か（Parakeetモデル用）"}),
                           f("isDownloaded", boolean(), {"ダウンロード済みか"}),
                           f("isDownloading", boolean(), {"ダウンロード中か"})},
                          {}, false};
  return d;
}

const TypeDecl& gpu_info() {
  static const TypeDecl d{"GpuInfo", {"GPU情報"}, "src/models/model:46:48",
                          {f("available", boolean(), {"GPU利用可能か"}),
                           f("name", nullable(text()), {"GPU名 (例: \"NVIDIA GeForce RTX 3060\")"}),
                           f("vramMb", nullable(u64()), {"VRAM容量 (MB)"})},
                          {}, false};
  return d;
}

const TypeDecl& model_status() {
  static const TypeDecl d{"ModelStatus", {"モデルステータス"}, "src/models/model:72:48",
                          {f("loadedModelId", nullable(text()), {"現在ロード中のモデルID"}),
                           f("isLoaded", boolean(), {"モデルがロード済みか"}),
                           f("isLoading", boolean(), {"モデルがロード中か"})},
                          {}, false};
  return d;
}

const TypeDecl& history_entry() {
  static const TypeDecl d{"HistoryEntry", {"履歴エントリ"}, "src/models/history:7:48",
                          {f("id", text(), {"UUID v4"}),
                           f("originalText", text(), {"文字起こし原文"}),
                           f("translatedText", nullable(text()), {"翻訳結果（翻訳無効時はnull）"}),
                           f("outputText", text(), {"最終出力テキスト"}),
                           f("transcriptionLanguage", text(), {"文字起こし言語コード"}),
                           f("outputLanguage", nullable(text()), {"出力言語コード（翻訳無効時はnull）"}),
                           f("transcriptionMode", text(), {"処理モード (\"online\" | \"offline\")"}),
                           f("transcriptionModel", text(), {"使用したモデル名"}),
                           f("durationMs", u64(), {"録音時間（ミリ秒）"}),
                           f("createdAt", text(), {"作成日時 (ISO 8601)"})},
                          {}, false};
  return d;
}

const TypeDecl& history_page() {
  static const TypeDecl d{"HistoryPage", {"履歴ページ（ページネーション用）"}, "src/models/history:33:48",
                          {f("entries", list(ref(history_entry())), {"履歴エントリのリスト"}),
                           f("totalCount", u64(), {"総件数"})},
                          {}, false};
  return d;
}

const TypeDecl& ollama_status() {
  static const TypeDecl d{"OllamaStatus", {"Ollamaステータス"}, "src/services/ollama_manager:110:35",
                          {f("binaryInstalled", boolean()), f("serverRunning", boolean()), f("modelAvailable", boolean()),
                           f("currentModel", text()), f("formattingModelAvailable", boolean())},
                          {}, false};
  return d;
}

const TypeDecl& user_dictionary_entry() {
  static const TypeDecl d{"UserDictionaryEntry", {"ユーザー辞書エントリ"}, "src/models/dictionary:7:48",
                          {f("id", text(), {"UUID v4"}), f("reading", text(), {"読み（音声認識される形）"}),
                           f("display", text(), {"正しい表記"}), f("createdAt", text(), {"作成日時 (ISO 8601)"})},
                          {}, false};
  return d;
}

const TypeDecl& prompt_rule() {
  static const TypeDecl d{"PromptRule", {"プロンプトルール（文字起こしルール）"}, "src/models/rules:7:48",
                          {f("id", text(), {"UUID v4"}), f("content", text(), {"ルール内容（自然言語）"}),
                           f("sortOrder", i32(), {"適用順序"}), f("createdAt", text(), {"作成日時 (ISO 8601)"})},
                          {}, false};
  return d;
}

const TypeDecl& category_overrides() {
  static const TypeDecl d{
      "CategoryOverrides",
      {"カテゴリ別オーバーライド設定", "", "各フィールドがNoneの場合、グローバル設定にフォールバックする。"},
      "src/models/format_category:24:48",
      {f("transcriptionMode", nullable(text())), f("onlineModel", nullable(text())), f("offlineModel", nullable(text())),
       f("translationEnabled", nullable(boolean())), f("translationMode", nullable(text())),
       f("onlineTranslationModel", nullable(text())), f("offlineTranslationModel", nullable(text())),
       f("outputLanguage", nullable(text())), f("icon", nullable(text()))},
      {},
      false};
  return d;
}

const TypeDecl& format_category() {
  static const TypeDecl d{
      "FormatCategory",
      {"フォーマットカテゴリ", "", "アクティブアプリケーションに応じた出力フォーマットのカテゴリ定義。"},
      "src/models/format_category:7:48",
      {f("id", text()), f("name", text()), f("enabled", boolean()), f("processPatterns", list(text())),
       f("browserKeywords", list(text())), f("formatPrompt", text()),
       f("overrides", nullable(ref(category_overrides()))), f("sortOrder", i32()), f("createdAt", text())},
      {},
      false};
  return d;
}

const TypeDecl& hotkey_binding() {
  static const TypeDecl d{"HotkeyBinding", {"ホットキーバインディング（フロントエンド通信用）"}, "src/models/settings:5:48",
                          {f("key", text()), f("modifiers", list(text()))}, {}, false};
  return d;
}

const TypeDecl& binding_response() {
  static const TypeDecl d{"BindingResponse", {"ホットキーバインディング変更レスポンス"}, "src/models/settings:13:48",
                          {f("success", boolean()), f("binding", nullable(ref(hotkey_binding()))),
                           f("error", nullable(text()))},
                          {}, false};
  return d;
}

const TypeDecl& fallback_reason() {
  static const TypeDecl d{
      "FallbackReason",
      {"プライマリ実装が失敗してフォールバックに落ちた場合の理由分類。", "",
       "フロントエンドが「権限不足なので付与を促すべきか」「単なる API 失敗なので",
       "ユーザーに見せるべきではないか」を判断するために使う。"},
      "src/shortcut/mod:42:83",
      {},
      {{"permission_denied", {"macOS のアクセシビリティ権限が未付与で CGEventTap が起動できなかった"}},
       {"api_failure", {"キーボードフック API の呼び出し自体が失敗した（OS 側の異常など）"}},
       {"other", {"初期化タイムアウト等、その他の理由"}}},
      true};
  return d;
}

const TypeDecl& shortcut_status() {
  static const TypeDecl d{
      "ShortcutStatus",
      {"ショートカット初期化結果の状態。", "", "アプリ起動時に一度だけ確定し、共有オブジェクトとして保持される。",
       "フロントエンドは `get_shortcut_status` コマンド経由でこの状態を読み取り、",
       "PTT が使えない場合の警告バナーを表示するかどうか判断する。"},
      "src/shortcut/mod:58:62",
      {f("implementation", text(), {"採用された実装名（\"cgevent_tap\" / \"tauri_global\"）"}),
       f("ptt_supported", boolean(),
         {"PTT (push-to-talk) がこの実装で使用可能か。", "false の場合、トグルのみ動作することをユーザーに通知すべき。"}),
       f("fallback_reason", nullable(ref(fallback_reason())), {"プライマリ実装が失敗した場合の理由（成功時は None）"})},
      {},
      false};
  return d;
}

const TypeDecl& model_download_progress() {
  static const TypeDecl d{"ModelDownloadProgress", {"Payload of `model-download-progress`."}, "src/speech/speech.h",
                          {f("modelId", text()), f("downloaded", u64(), {"Bytes written so far"}),
                           f("total", u64(), {"Bytes announced by the server (0 when unknown)"}),
                           f("percentage", f64(), {"0 to 100"})},
                          {}, false};
  return d;
}

const TypeDecl& model_extraction_failure() {
  static const TypeDecl d{"ModelExtractionFailure", {"Payload of `model-extraction-failed`."},
                          "src/services/model_manager:259:1",
                          {f("modelId", text()), f("error", text(), {"The error's full message"})}, {}, false};
  return d;
}

const TypeDecl& model_state_changed_payload() {
  static const TypeDecl d{
      "ModelStateChangedPayload", {"Payload of `model-state-changed`."}, "src/speech/offline_engine.cpp",
      {f("eventType", text(), {"\"loading_started\", \"loading_completed\", \"loading_failed\" or \"unloaded\""}),
       f("modelId", nullable(text())), f("error", nullable(text()))},
      {},
      false};
  return d;
}

const TypeDecl& ollama_progress() {
  static const TypeDecl d{
      "OllamaProgress", {"Payload of `ollama-progress`."}, "src/local_llm/local_llm.h",
      {f("phase", text(), {"\"binary\", \"extracting\", \"starting\", \"model\" or \"complete\""}),
       f("downloaded", u64()), f("total", u64()), f("percentage", f64(), {"0 to 100"})},
      {},
      false};
  return d;
}

const TypeDecl& physical_position() {
  static const TypeDecl d{"PhysicalPosition", {"A window's outer position in physical pixels."}, "src/shell/gtk_callbacks.cpp",
                          {f("x", i32()), f("y", i32())}, {}, false};
  return d;
}

const TypeDecl& setting_key() {
  static const TypeDecl d = [] {
    TypeDecl t{"SettingKey", {"A stored setting's key, as `update_setting` takes it."}, "src/models/settings.h", {}, {},
               true};
#define OREVANI_SETTING_KEY_VARIANT(member, json, key, kind, def) t.variants.push_back({key, {}});
    OREVANI_SETTINGS_FIELDS(OREVANI_SETTING_KEY_VARIANT)
#undef OREVANI_SETTING_KEY_VARIANT
    return t;
  }();
  return d;
}

TypeDesc register_history_types(RecordTypeTable& t) { return register_record_type(t, history_page()); }
TypeDesc register_user_dictionary_entry(RecordTypeTable& t) { return register_record_type(t, user_dictionary_entry()); }
TypeDesc register_prompt_rule(RecordTypeTable& t) { return register_record_type(t, prompt_rule()); }
TypeDesc register_format_category_types(RecordTypeTable& t) { return register_record_type(t, format_category()); }
TypeDesc register_hotkey_binding(RecordTypeTable& t) { return register_record_type(t, hotkey_binding()); }
TypeDesc register_binding_response(RecordTypeTable& t) { return register_record_type(t, binding_response()); }

}  // namespace orevani::ipc::types
