#include <algorithm>
#include <iterator>
#include <string_view>

#include "commands/audio_commands.h"
#include "commands/desktop_commands.h"
#include "commands/dictionary_commands.h"
#include "commands/file_commands.h"
#include "commands/format_commands.h"
#include "commands/history_commands.h"
#include "commands/hotkey_commands.h"
#include "commands/key_commands.h"
#include "commands/model_commands.h"
#include "commands/model_status_commands.h"
#include "commands/local_llm_commands.h"
#include "commands/recording_commands.h"
#include "commands/rules_commands.h"
#include "commands/settings_commands.h"
#include "commands/update_commands.h"
#include "ipc/record_types.h"
#include "ipc/registry.h"

namespace orevani::ipc {

std::vector<CommandSpec> build_command_registry(RecordTypeTable& t) {
  using namespace types;
  std::vector<CommandSpec> out;
  out.reserve(64);
  using Args = std::vector<std::pair<std::string, TypeDesc>>;
  using Shared = std::vector<SharedParam>;
  // Each entry ends with what it runs: the body from commands/, or not_yet_available.
  const auto fallible = [&](std::string name, std::vector<std::string> doc, Args args, TypeDesc ok, bool async,
                            Shared shared, Runs runs) {
    out.push_back({std::move(name), doc_text(doc), std::move(args), ResultKind::Fallible, std::move(ok), async,
                   std::move(shared), std::move(runs.body), runs.not_yet});
  };
  const auto plain = [&](std::string name, std::vector<std::string> doc, TypeDesc value, Shared shared, Runs runs) {
    out.push_back({std::move(name), doc_text(doc), {}, ResultKind::Plain, std::move(value), false, std::move(shared),
                   std::move(runs.body), runs.not_yet});
  };
  const auto none = [&](std::string name, std::vector<std::string> doc, Args args, Shared shared, Runs runs) {
    out.push_back({std::move(name), doc_text(doc), std::move(args), ResultKind::None, nothing(), false,
                   std::move(shared), std::move(runs.body), runs.not_yet});
  };
  const SharedParam db{"db", "Database"};
  const SharedParam app{"app", "AppHandle"};
  const SharedParam coordinator{"state", "CoordinatorHandle"};
  const SharedParam pending_update{"state", "PendingUpdate"};
  const SharedParam model_manager{"modelManager", "ModelManager"};
  const SharedParam offline_engine{"offlineEngine", "OfflineTranscriptionEngine"};
  const SharedParam bindings{"bindings", "HotkeyBindingState"};
  const SharedParam status{"status", "ShortcutStatus"};

  fallible("get_app_version", {"アプリのバージョンを返す（アプリ設定の version フィールド）"}, {}, text(), false, {app},
           commands::get_app_version);
  fallible("list_audio_devices", {"マイクデバイスの一覧を取得する"}, {}, list(register_record_type(t, audio_device())),
           true, {}, commands::list_audio_devices);
  fallible("get_recording_state", {"現在の録音状態を取得する"}, {}, register_record_type(t, recording_state()), true,
           {coordinator}, commands::get_recording_state);
  fallible("get_settings", {"全設定を取得する"}, {}, register_record_type(t, settings()), true, {db}, commands::get_settings);
  fallible("update_setting", {"個別の設定値を更新する"}, {{"key", text()}, {"value", text()}}, nothing(), true, {db, app},
           commands::update_setting);
  fallible("validate_api_key", {"OpenAI APIキーを検証する", "", "軽量なAPIリクエスト（models/list）を送信して有効性を確認する。"},
           {{"key", text()}}, boolean(), true, {}, commands::validate_api_key);
  fallible("set_api_key", {"OpenAI APIキーを保存する"}, {{"key", text()}}, nothing(), false, {}, commands::set_api_key);
  plain("get_api_key_exists", {"OpenAI APIキーが設定されているか確認する"}, boolean(), {}, commands::get_api_key_exists);
  fallible("get_api_key",
           {"OpenAI APIキーのマスク済み文字列を取得する（表示用）", "", "セキュリティのため、平文キーはIPC経由でフロントエンドに渡さない。",
            "表示用のマスク済み文字列（例: sk-****abcd）を返す。"},
           {}, text(), false, {}, commands::get_api_key);
  fallible("delete_api_key", {"OpenAI APIキーを削除する"}, {}, nothing(), false, {}, commands::delete_api_key);
  fallible("validate_gemini_api_key", {"Gemini APIキーを検証する"}, {{"key", text()}}, boolean(), true, {},
           commands::validate_gemini_api_key);
  fallible("set_gemini_api_key", {"Gemini APIキーを保存する"}, {{"key", text()}}, nothing(), false, {},
           commands::set_gemini_api_key);
  plain("get_gemini_api_key_exists", {"Gemini APIキーが設定されているか確認する"}, boolean(), {}, commands::get_gemini_api_key_exists);
  fallible("get_gemini_api_key", {"Gemini APIキーのマスク済み文字列を取得する（表示用）"}, {}, text(), false, {},
           commands::get_gemini_api_key);
  fallible("delete_gemini_api_key", {"Gemini APIキーを削除する"}, {}, nothing(), false, {}, commands::delete_gemini_api_key);
  none("update_tray_language", {"トレイメニューの言語を更新する"}, {{"language", text()}}, {app},
       commands::update_tray_language);
  none("rebuild_tray_menu", {"トレイメニューを再構築する", "", "設定画面でtray_menu_*や機能トグルを変更した後に呼び出す。"}, {},
       {app}, commands::rebuild_tray_menu);
  fallible("set_auto_start", {"自動起動設定を変更する", "", "DB設定の更新に加え、OS自動起動の登録/解除を即座に実行する。"},
           {{"enabled", boolean()}}, nothing(), true, {db, app}, commands::set_auto_start);
  fallible("toggle_recording",
           {"録音のトグル（ウィジェットからの操作用）", "", "現在の録音状態に応じて、録音開始または停止を実行する。"}, {},
           nothing(), true, {coordinator}, commands::toggle_recording);
  fallible("show_widget_context_menu",
           {"ウィジェットのコンテキストメニューを表示する", "",
            "ネイティブのポップアップメニューを使用して、ウィンドウサイズに制約されずにメニューを表示する。"},
           {}, nothing(), true, {app, coordinator}, commands::show_widget_context_menu);
  none("save_widget_position", {"ウィジェット位置を保存する"}, {{"x", i32()}, {"y", i32()}}, {app},
       commands::save_widget_position);
  none("set_widget_visible", {"ウィジェットの表示/非表示を切り替える"}, {{"visible", boolean()}}, {app},
       commands::set_widget_visible);
  fallible("list_models", {"モデル一覧を取得する"}, {}, list(register_record_type(t, model_info())), true, {model_manager},
           commands::list_models);
  fallible("download_model", {"モデルをダウンロードする"}, {{"model_id", text()}}, nothing(), true, {model_manager},
           commands::download_model);
  fallible("cancel_model_download", {"モデルダウンロードをキャンセルする"}, {}, nothing(), true, {model_manager},
           commands::cancel_model_download);
  fallible("delete_model", {"モデルを削除する"}, {{"model_id", text()}}, nothing(), true, {model_manager},
           commands::delete_model);
  fallible("detect_gpu", {"GPU情報を取得する"}, {}, register_record_type(t, gpu_info()), false, {}, commands::detect_gpu);
  fallible("get_model_status", {"オフラインエンジンのモデルステータスを取得する"}, {},
           register_record_type(t, model_status()), false, {offline_engine}, commands::get_model_status);
  fallible("get_history", {"履歴一覧を取得する（ページネーション）"}, {{"offset", u64()}, {"limit", u64()}},
           register_history_types(t), true, {db}, commands::get_history);
  fallible("search_history", {"履歴を検索する"}, {{"query", text()}, {"offset", u64()}, {"limit", u64()}},
           register_history_types(t), true, {db}, commands::search_history);
  fallible("delete_history_entry", {"履歴エントリを削除する"}, {{"id", text()}}, nothing(), true, {db},
           commands::delete_history_entry);
  fallible("ollama_get_status", {"Ollamaのステータスを取得する"}, {}, register_record_type(t, ollama_status()), true, {app},
           commands::ollama_get_status);
  fallible("ollama_download_binary",
           {"Ollamaバイナリをダウンロードする", "", "ダウンロード完了後はサーバーを自動起動する。",
            "ユーザーが明示的にダウンロードボタンを押した＝利用意図あり、と解釈するため、",
            "オフライン翻訳 / オフライン整形 の設定値に依らず常に起動を試みる。",
            "不要になった場合はトレイ/ウィジェット/設定変更経路で `stop_server` される。"},
           {}, nothing(), true, {app}, commands::ollama_download_binary);
  fallible("ollama_pull_model", {"Ollamaモデルをpullする"}, {{"model_name", text()}}, nothing(), true, {app},
           commands::ollama_pull_model);
  fallible("ollama_cancel_operation", {"Ollama操作をキャンセルする"}, {}, nothing(), true, {app},
           commands::ollama_cancel_operation);
  fallible("list_dictionary", {"辞書エントリ一覧を取得する"}, {}, list(register_user_dictionary_entry(t)), true, {db},
           commands::list_dictionary);
  fallible("add_dictionary_entry", {"辞書エントリを追加する"}, {{"reading", text()}, {"display", text()}},
           register_user_dictionary_entry(t), true, {db}, commands::add_dictionary_entry);
  fallible("delete_dictionary_entry", {"辞書エントリを削除する"}, {{"id", text()}}, nothing(), true, {db},
           commands::delete_dictionary_entry);
  fallible("clear_dictionary", {"全辞書エントリを削除する"}, {}, nothing(), true, {db}, commands::clear_dictionary);
  fallible("import_dictionary_csv",
           {"CSVファイルから辞書をインポートする", "",
            "mode: \"overwrite\" = 既存readingを上書き, \"skip\" = 既存readingはスキップ"},
           {{"csv_content", text()}, {"mode", text()}}, list(register_user_dictionary_entry(t)), true, {db},
           commands::import_dictionary_csv);
  fallible("export_dictionary_csv", {"辞書をCSV形式でエクスポートする"}, {}, text(), true, {db}, commands::export_dictionary_csv);
  fallible("list_rules", {"ルール一覧を取得する"}, {}, list(register_prompt_rule(t)), true, {db}, commands::list_rules);
  fallible("add_rule", {"ルールを追加する"}, {{"content", text()}}, register_prompt_rule(t), true, {db}, commands::add_rule);
  fallible("delete_rule", {"ルールを削除する"}, {{"id", text()}}, nothing(), true, {db}, commands::delete_rule);
  fallible("clear_rules", {"全ルールを削除する"}, {}, nothing(), true, {db}, commands::clear_rules);
  fallible("list_format_categories", {"カテゴリ一覧を取得する"}, {}, list(register_format_category_types(t)), true, {db},
           commands::list_format_categories);
  fallible("add_format_category", {"カテゴリを追加する"},
           {{"name", text()}, {"process_patterns", list(text())}, {"browser_keywords", list(text())},
            {"format_prompt", text()}},
           register_format_category_types(t), true, {db}, commands::add_format_category);
  fallible("update_format_category", {"カテゴリを更新する"}, {{"category", register_format_category_types(t)}},
           nothing(), true, {db}, commands::update_format_category);
  fallible("delete_format_category", {"カテゴリを削除する"}, {{"id", text()}}, nothing(), true, {db},
           commands::delete_format_category);
  fallible("reorder_format_categories", {"カテゴリの並び順を更新する"}, {{"ordered_ids", list(text())}}, nothing(), true,
           {db}, commands::reorder_format_categories);
  fallible("get_running_processes", {"現在実行中のプロセス名一覧を取得する"}, {}, list(text()), false, {},
           commands::get_running_processes);
  fallible("get_browser_window_titles", {"ブラウザウィンドウのタイトル一覧を取得する"}, {}, list(text()), false, {},
           commands::get_browser_window_titles);
  fallible("save_text_file", {"ファイル保存ダイアログを表示し、テキストをファイルに保存する"},
           {{"default_name", text()}, {"content", text()}, {"filter_name", text()}, {"filter_extensions", list(text())}},
           boolean(), true, {}, commands::save_text_file);
  fallible("get_license_text", {"バイナリ埋め込みの LICENSE（EULA）本文を返す"}, {}, text(), false, {},
           commands::get_license_text);
  fallible("get_third_party_licenses", {"バイナリ埋め込みの THIRD_PARTY_LICENSES.md 本文を返す"}, {}, text(), false, {},
           commands::get_third_party_licenses);
  fallible("get_hotkey_bindings", {"現在のホットキーバインディングを取得する"}, {},
           map(text(), register_hotkey_binding(t)), true, {db}, commands::get_hotkey_bindings);
  fallible("change_hotkey_binding", {"ホットキーバインディングを変更する"},
           {{"id", text()}, {"key", text()}, {"modifiers", list(text())}}, register_binding_response(t), true,
           {db, bindings}, commands::change_hotkey_binding);
  fallible("reset_hotkey_binding", {"ホットキーバインディングをデフォルトに戻す"}, {{"id", text()}},
           register_binding_response(t), true, {db, bindings}, commands::reset_hotkey_binding);
  fallible("suspend_hotkey_binding", {"ホットキーバインディングを一時無効化する（キーレコーダー編集中の誤発火防止）"},
           {{"id", text()}}, nothing(), false, {bindings}, commands::suspend_hotkey_binding);
  fallible("resume_hotkey_binding", {"一時無効化したホットキーバインディングを再登録する"}, {{"id", text()}}, nothing(),
           false, {bindings}, commands::resume_hotkey_binding);
  fallible("get_shortcut_status",
           {"起動時に確定したショートカット実装の状態を取得する。", "",
            "フロントエンドはこの結果を見て、PTT が使えない場合の警告バナーを",
            "表示するかどうか判断する。値はアプリ起動中変化しないため、", "初回だけ取得して store に保持してよい。"},
           {}, register_record_type(t, shortcut_status()), false, {status}, commands::get_shortcut_status);
  fallible("open_accessibility_settings",
           {"macOS のシステム設定アクセシビリティペインを開く。", "",
            "CGEventTap が権限不足で起動できなかった際に、警告バナー内のボタンから",
            "呼ばれる。macOS 13 以降は `x-apple.systempreferences:` URL スキームで", "直接ペインを開ける。", "",
            "非 macOS では何もせず Ok を返す（フロントエンドの分岐を簡素化するため）。"},
           {}, nothing(), false, {}, commands::open_accessibility_settings);
  plain("is_cursor_over_widget_bar",
        {"カーソルがウィジェットバー領域の上にあるか判定する。", "", "コンパクトモード時のクリック透過制御に使用する。",
         "ウィジェットバー（100×6 論理px）の中央配置を前提に、", "パディング付きでヒットテストを行う。"},
        boolean(), {app}, commands::is_cursor_over_widget_bar);
  fallible("apply_update",
           {"ダウンロード済みアップデートを適用する（ユーザー確認後に呼び出す）", "",
            "インストール成功後にアプリを終了する。WindowsではNSISインストーラーが起動し、",
            "インストール処理自体がプロセスを終了コード 0 で終えることが多いが、そうならない場合に備えて",
            "明示的に終了する。"},
           {}, nothing(), true, {app, pending_update}, commands::apply_update);
  // Each of these can wait far longer than a quick command, for as long as someone else takes.
  constexpr std::string_view kWaitOnOthers[] = {
      // An answer from the network: a key check against a server that may never answer, a
      // download, a pull, the local server's status.
      "validate_api_key", "validate_gemini_api_key", "download_model", "ollama_get_status", "ollama_download_binary",
      "ollama_pull_model",
      // The secret store, which may wait on the user to unlock it.
      "set_api_key", "get_api_key_exists", "get_api_key", "delete_api_key", "set_gemini_api_key",
      "get_gemini_api_key_exists", "get_gemini_api_key", "delete_gemini_api_key",
      // A cancelled download of the same model to end (up to a minute), or a dictation using it.
      "delete_model",
      // The installation, then a dictation in progress to end before the restart.
      "apply_update"};
  for (auto& c : out)
    if (std::ranges::find(kWaitOnOthers, c.name) != std::end(kWaitOnOthers)) c.waits = true;
  return out;
}

}  // namespace orevani::ipc
