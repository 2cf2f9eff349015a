// Generated from the core's command and event tables by tools/gen_bindings. Do not edit by hand.
/* eslint-disable */

import { invoke } from "../bridge";

export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: string };

/**
 * マイクデバイス情報
 */
export type AudioDevice = {
  /**
   * デバイス名
   */
  name: string;
  /**
   * デフォルトデバイスかどうか
   */
  is_default: boolean;
};

/**
 * ホットキーバインディング変更レスポンス
 */
export type BindingResponse = {
  success: boolean;
  binding: HotkeyBinding | null;
  error: string | null;
};

/**
 * カテゴリ別オーバーライド設定
 *
 * 各フィールドがNoneの場合、グローバル設定にフォールバックする。
 */
export type CategoryOverrides = {
  transcriptionMode: string | null;
  onlineModel: string | null;
  offlineModel: string | null;
  translationEnabled: boolean | null;
  translationMode: string | null;
  onlineTranslationModel: string | null;
  offlineTranslationModel: string | null;
  outputLanguage: string | null;
  icon: string | null;
};

/**
 * モデルエンジン種別
 */
export type EngineType =
  /**
   * whisper.cpp (ggml形式、GPU加速対応)
   */
  | "whisper"
  /**
   * Parakeet V3 (ONNX形式、CPU最適化、INT8量子化)
   */
  | "parakeet"
  /**
   * SenseVoice-Small (ONNX形式、非自己回帰型、超低遅延、5言語対応)
   */
  | "sense_voice";

/**
 * プライマリ実装が失敗してフォールバックに落ちた場合の理由分類。
 *
 * フロントエンドが「権限不足なので付与を促すべきか」「単なる API 失敗なので
 * ユーザーに見せるべきではないか」を判断するために使う。
 */
export type FallbackReason =
  /**
   * macOS のアクセシビリティ権限が未付与で CGEventTap が起動できなかった
   */
  | "permission_denied"
  /**
   * キーボードフック API の呼び出し自体が失敗した（OS 側の異常など）
   */
  | "api_failure"
  /**
   * 初期化タイムアウト等、その他の理由
   */
  | "other";

/**
 * フォーマットカテゴリ
 *
 * アクティブアプリケーションに応じた出力フォーマットのカテゴリ定義。
 */
export type FormatCategory = {
  id: string;
  name: string;
  enabled: boolean;
  processPatterns: string[];
  browserKeywords: string[];
  formatPrompt: string;
  overrides: CategoryOverrides | null;
  sortOrder: number;
  createdAt: string;
};

/**
 * GPU情報
 */
export type GpuInfo = {
  /**
   * GPU利用可能か
   */
  available: boolean;
  /**
   * GPU名 (例: "NVIDIA GeForce RTX 3060")
   */
  name: string | null;
  /**
   * VRAM容量 (MB)
   */
  vramMb: number | null;
};

/**
 * 履歴エントリ
 */
export type HistoryEntry = {
  /**
   * UUID v4
   */
  id: string;
  /**
   * 文字起こし原文
   */
  originalText: string;
  /**
   * 翻訳結果（翻訳無効時はnull）
   */
  translatedText: string | null;
  /**
   * 最終出力テキスト
   */
  outputText: string;
  /**
   * 文字起こし言語コード
   */
  transcriptionLanguage: string;
  /**
   * 出力言語コード（翻訳無効時はnull）
   */
  outputLanguage: string | null;
  /**
   * 処理モード ("online" | "offline")
   */
  transcriptionMode: string;
  /**
   * 使用したモデル名
   */
  transcriptionModel: string;
  /**
   * 録音時間（ミリ秒）
   */
  durationMs: number;
  /**
   * 作成日時 (ISO 8601)
   */
  createdAt: string;
};

/**
 * 履歴ページ（ページネーション用）
 */
export type HistoryPage = {
  /**
   * 履歴エントリのリスト
   */
  entries: HistoryEntry[];
  /**
   * 総件数
   */
  totalCount: number;
};

/**
 * ホットキーバインディング（フロントエンド通信用）
 */
export type HotkeyBinding = {
  key: string;
  modifiers: string[];
};

/**
 * Payload of `model-download-progress`.
 */
export type ModelDownloadProgress = {
  modelId: string;
  /**
   * Bytes written so far
   */
  downloaded: number;
  /**
   * Bytes announced by the server (0 when unknown)
   */
  total: number;
  /**
   * 0 to 100
   */
  percentage: number;
};

/**
 * Payload of `model-extraction-failed`.
 */
export type ModelExtractionFailure = {
  modelId: string;
  /**
   * The error's full message
   */
  error: string;
};

/**
 * モデル情報
 */
export type ModelInfo = {
  /**
   * モデルID (例: "whisper-small", "parakeet-v3")
   */
  id: string;
  /**
   * 表示名 (例: "Whisper Small")
   */
  name: string;
  /**
   * ファイル名 (例: "ggml-small.bin")
   */
  filename: string;
  /**
   * ダウンロードURL
   */
  url: string;
  /**
   * ファイルサイズ (MB)
   */
  sizeMb: number;
  /**
   * エンジン種別
   */
  engineType: EngineType;
  /**
   * tar.gz展開が必要か（Parakeetモデル用）
   */
  isDirectory: boolean;
  /**
   * ダウンロード済みか
   */
  isDownloaded: boolean;
  /**
   * ダウンロード中か
   */
  isDownloading: boolean;
};

/**
 * Payload of `model-state-changed`.
 */
export type ModelStateChangedPayload = {
  /**
   * "loading_started", "loading_completed", "loading_failed" or "unloaded"
   */
  eventType: string;
  modelId: string | null;
  error: string | null;
};

/**
 * モデルステータス
 */
export type ModelStatus = {
  /**
   * 現在ロード中のモデルID
   */
  loadedModelId: string | null;
  /**
   * モデルがロード済みか
   */
  isLoaded: boolean;
  /**
   * モデルがロード中か
   */
  isLoading: boolean;
};

/**
 * Payload of `ollama-progress`.
 */
export type OllamaProgress = {
  /**
   * "binary", "extracting", "starting", "model" or "complete"
   */
  phase: string;
  downloaded: number;
  total: number;
  /**
   * 0 to 100
   */
  percentage: number;
};

/**
 * Ollamaステータス
 */
export type OllamaStatus = {
  binaryInstalled: boolean;
  serverRunning: boolean;
  modelAvailable: boolean;
  currentModel: string;
  formattingModelAvailable: boolean;
};

/**
 * A window's outer position in physical pixels.
 */
export type PhysicalPosition = {
  x: number;
  y: number;
};

/**
 * プロンプトルール（文字起こしルール）
 */
export type PromptRule = {
  /**
   * UUID v4
   */
  id: string;
  /**
   * ルール内容（自然言語）
   */
  content: string;
  /**
   * 適用順序
   */
  sortOrder: number;
  /**
   * 作成日時 (ISO 8601)
   */
  createdAt: string;
};

/**
 * 録音状態
 */
export type RecordingState =
  /**
   * 待機中
   */
  | "idle"
  /**
   * 録音中
   */
  | "recording"
  /**
   * 文字起こし処理中
   */
  | "processing";

/**
 * A stored setting's key, as `update_setting` takes it.
 */
export type SettingKey =
  | "language"
  | "auto_start"
  | "auto_update"
  | "sound_effect"
  | "widget_display_preset"
  | "widget_display_from"
  | "widget_display_to"
  | "widget_compact_mode"
  | "widget_theme"
  | "start_minimized"
  | "tray_left_click_action"
  | "paste_method"
  | "clipboard_handling"
  | "auto_submit_key"
  | "tray_menu_settings"
  | "tray_menu_history"
  | "tray_menu_translation"
  | "tray_menu_microphone"
  | "tray_menu_realtime"
  | "tray_menu_silence"
  | "tray_menu_offline"
  | "widget_menu_settings"
  | "widget_menu_history"
  | "widget_menu_translation"
  | "widget_menu_microphone"
  | "widget_menu_realtime"
  | "widget_menu_silence"
  | "widget_menu_offline"
  | "microphone_device_id"
  | "toggle_hotkey_key"
  | "toggle_hotkey_modifiers"
  | "ptt_hotkey_key"
  | "ptt_hotkey_modifiers"
  | "realtime_transcription"
  | "silence_auto_stop"
  | "silence_threshold_sec"
  | "transcription_mode"
  | "online_model"
  | "offline_model"
  | "transcription_language"
  | "format_enabled"
  | "output_rules_mode"
  | "output_rules_model"
  | "offline_output_rules_model"
  | "translation_enabled"
  | "translation_mode"
  | "online_translation_model"
  | "offline_translation_model"
  | "output_language"
  | "translation_prompts";

/**
 * アプリケーション設定
 *
 * Phase 4で使用するフィールドを定義。
 * 将来フェーズで新しいフィールドを追加する。
 */
export type Settings = {
  language: string;
  autoStart: boolean;
  autoUpdate: boolean;
  soundEffect: boolean;
  widgetDisplayPreset: string;
  widgetDisplayFrom: string;
  widgetDisplayTo: string;
  widgetCompactMode: boolean;
  widgetTheme: string;
  startMinimized: boolean;
  trayLeftClickAction: string;
  pasteMethod: string;
  clipboardHandling: string;
  autoSubmitKey: string | null;
  trayMenuSettings: boolean;
  trayMenuHistory: boolean;
  trayMenuTranslation: boolean;
  trayMenuMicrophone: boolean;
  trayMenuRealtime: boolean;
  trayMenuSilence: boolean;
  trayMenuOffline: boolean;
  widgetMenuSettings: boolean;
  widgetMenuHistory: boolean;
  widgetMenuTranslation: boolean;
  widgetMenuMicrophone: boolean;
  widgetMenuRealtime: boolean;
  widgetMenuSilence: boolean;
  widgetMenuOffline: boolean;
  microphoneDeviceId: string | null;
  toggleHotkeyKey: string;
  toggleHotkeyModifiers: string;
  pttHotkeyKey: string;
  pttHotkeyModifiers: string;
  realtimeTranscription: boolean;
  silenceAutoStop: boolean;
  silenceThresholdSec: number;
  transcriptionMode: string;
  onlineModel: string;
  offlineModel: string;
  transcriptionLanguage: string;
  outputRulesEnabled: boolean;
  outputRulesMode: string;
  outputRulesModel: string;
  offlineOutputRulesModel: string;
  translationEnabled: boolean;
  translationMode: string;
  onlineTranslationModel: string;
  offlineTranslationModel: string;
  outputLanguage: string;
  translationPrompts: string;
};

/**
 * ショートカット初期化結果の状態。
 *
 * アプリ起動時に一度だけ確定し、共有オブジェクトとして保持される。
 * フロントエンドは `get_shortcut_status` コマンド経由でこの状態を読み取り、
 * PTT が使えない場合の警告バナーを表示するかどうか判断する。
 */
export type ShortcutStatus = {
  /**
   * 採用された実装名（"cgevent_tap" / "tauri_global"）
   */
  implementation: string;
  /**
   * PTT (push-to-talk) がこの実装で使用可能か。
   * false の場合、トグルのみ動作することをユーザーに通知すべき。
   */
  ptt_supported: boolean;
  /**
   * プライマリ実装が失敗した場合の理由（成功時は None）
   */
  fallback_reason: FallbackReason | null;
};

/**
 * ユーザー辞書エントリ
 */
export type UserDictionaryEntry = {
  /**
   * UUID v4
   */
  id: string;
  /**
   * 読み（音声認識される形）
   */
  reading: string;
  /**
   * 正しい表記
   */
  display: string;
  /**
   * 作成日時 (ISO 8601)
   */
  createdAt: string;
};

/** The value `updateSetting` takes for each key; the record keeps the list kinds as their JSON text. */
export type SettingValues = {
  language: string;
  auto_start: boolean;
  auto_update: boolean;
  sound_effect: boolean;
  widget_display_preset: string;
  widget_display_from: string;
  widget_display_to: string;
  widget_compact_mode: boolean;
  widget_theme: string;
  start_minimized: boolean;
  tray_left_click_action: string;
  paste_method: string;
  clipboard_handling: string;
  auto_submit_key: string | null;
  tray_menu_settings: boolean;
  tray_menu_history: boolean;
  tray_menu_translation: boolean;
  tray_menu_microphone: boolean;
  tray_menu_realtime: boolean;
  tray_menu_silence: boolean;
  tray_menu_offline: boolean;
  widget_menu_settings: boolean;
  widget_menu_history: boolean;
  widget_menu_translation: boolean;
  widget_menu_microphone: boolean;
  widget_menu_realtime: boolean;
  widget_menu_silence: boolean;
  widget_menu_offline: boolean;
  microphone_device_id: string | null;
  toggle_hotkey_key: string;
  toggle_hotkey_modifiers: string[];
  ptt_hotkey_key: string;
  ptt_hotkey_modifiers: string[];
  realtime_transcription: boolean;
  silence_auto_stop: boolean;
  silence_threshold_sec: number;
  transcription_mode: string;
  online_model: string;
  offline_model: string;
  transcription_language: string;
  format_enabled: boolean;
  output_rules_mode: string;
  output_rules_model: string;
  offline_output_rules_model: string;
  translation_enabled: boolean;
  translation_mode: string;
  online_translation_model: string;
  offline_translation_model: string;
  output_language: string;
  translation_prompts: string[];
};

/** Every event a page hears, by name, with its payload. */
export type EventPayloads = {
  /**
   * The recording state after each change. Core, to every window.
   */
  "recording-state-changed": RecordingState;
  /**
   * Input level of the latest chunk, 0 to 1, while recording. Core.
   */
  "audio-level": number;
  /**
   * The output text of a finished dictation. Core.
   */
  "transcription-complete": string;
  /**
   * The error kind of a failed dictation. Core.
   */
  "transcription-error": string;
  /**
   * Progress of a model download. Core.
   */
  "model-download-progress": ModelDownloadProgress;
  /**
   * The id of a cancelled model download. Core.
   */
  "model-download-cancelled": string;
  /**
   * The id of a model whose archive unpacks. Core.
   */
  "model-extraction-started": string;
  /**
   * A model archive failed to unpack. Core.
   */
  "model-extraction-failed": ModelExtractionFailure;
  /**
   * The id of an unpacked model. Core.
   */
  "model-extraction-completed": string;
  /**
   * The id of a downloaded model. Core.
   */
  "model-download-complete": string;
  /**
   * The id of a deleted model. Core.
   */
  "model-deleted": string;
  /**
   * The offline engine loaded, failed to load or unloaded a model. Core.
   */
  "model-state-changed": ModelStateChangedPayload;
  /**
   * Progress of the local server's download or of a model pull. Core.
   */
  "ollama-progress": OllamaProgress;
  /**
   * Why the stored settings could not be read. Core.
   */
  "settings-load-error": string;
  /**
   * A setting the tray or the widget menu wrote, by key. Core.
   */
  "settings-changed": SettingKey;
  /**
   * The tab the main window should show. Core.
   */
  "navigate-tab": string;
  /**
   * The version of a downloaded, verified update. Core.
   */
  "update-ready": string;
  /**
   * The widget's display range was changed (always true). Settings page, to the widget.
   */
  "widget-display-preset-changed": boolean;
  /**
   * The widget's compact mode. Settings page, to the widget.
   */
  "widget-compact-mode-changed": boolean;
  /**
   * The widget's theme. Settings page, to the widget.
   */
  "widget-theme-changed": string;
  /**
   * The window's new outer position in physical pixels. Shell, to that window only.
   */
  "orevani://window-moved": PhysicalPosition;
};

export type EventName = keyof EventPayloads;

export const commands = {
  /**
   * アプリのバージョンを返す（アプリ設定の version フィールド）
   */
  async getAppVersion(): Promise<CommandResult<string>> {
    try {
      return { status: "ok", data: await invoke("get_app_version", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * マイクデバイスの一覧を取得する
   */
  async listAudioDevices(): Promise<CommandResult<AudioDevice[]>> {
    try {
      return { status: "ok", data: await invoke("list_audio_devices", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 現在の録音状態を取得する
   */
  async getRecordingState(): Promise<CommandResult<RecordingState>> {
    try {
      return { status: "ok", data: await invoke("get_recording_state", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 全設定を取得する
   */
  async getSettings(): Promise<CommandResult<Settings>> {
    try {
      return { status: "ok", data: await invoke("get_settings", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 個別の設定値を更新する
   */
  async updateSetting(key: string, value: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("update_setting", { key, value }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * OpenAI APIキーを検証する
   *
   * 軽量なAPIリクエスト（models/list）を送信して有効性を確認する。
   */
  async validateApiKey(key: string): Promise<CommandResult<boolean>> {
    try {
      return { status: "ok", data: await invoke("validate_api_key", { key }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * OpenAI APIキーを保存する
   */
  async setApiKey(key: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("set_api_key", { key }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * OpenAI APIキーが設定されているか確認する
   */
  async getApiKeyExists(): Promise<boolean> {
    return await invoke("get_api_key_exists", {});
  },
  /**
   * OpenAI APIキーのマスク済み文字列を取得する（表示用）
   *
   * セキュリティのため、平文キーはIPC経由でフロントエンドに渡さない。
   * 表示用のマスク済み文字列（例: sk-****abcd）を返す。
   */
  async getApiKey(): Promise<CommandResult<string>> {
    try {
      return { status: "ok", data: await invoke("get_api_key", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * OpenAI APIキーを削除する
   */
  async deleteApiKey(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_api_key", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Gemini APIキーを検証する
   */
  async validateGeminiApiKey(key: string): Promise<CommandResult<boolean>> {
    try {
      return { status: "ok", data: await invoke("validate_gemini_api_key", { key }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Gemini APIキーを保存する
   */
  async setGeminiApiKey(key: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("set_gemini_api_key", { key }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Gemini APIキーが設定されているか確認する
   */
  async getGeminiApiKeyExists(): Promise<boolean> {
    return await invoke("get_gemini_api_key_exists", {});
  },
  /**
   * Gemini APIキーのマスク済み文字列を取得する（表示用）
   */
  async getGeminiApiKey(): Promise<CommandResult<string>> {
    try {
      return { status: "ok", data: await invoke("get_gemini_api_key", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Gemini APIキーを削除する
   */
  async deleteGeminiApiKey(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_gemini_api_key", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * トレイメニューの言語を更新する
   */
  async updateTrayLanguage(language: string): Promise<void> {
    await invoke("update_tray_language", { language });
  },
  /**
   * トレイメニューを再構築する
   *
   * 設定画面でtray_menu_*や機能トグルを変更した後に呼び出す。
   */
  async rebuildTrayMenu(): Promise<void> {
    await invoke("rebuild_tray_menu", {});
  },
  /**
   * 自動起動設定を変更する
   *
   * DB設定の更新に加え、OS自動起動の登録/解除を即座に実行する。
   */
  async setAutoStart(enabled: boolean): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("set_auto_start", { enabled }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 録音のトグル（ウィジェットからの操作用）
   *
   * 現在の録音状態に応じて、録音開始または停止を実行する。
   */
  async toggleRecording(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("toggle_recording", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ウィジェットのコンテキストメニューを表示する
   *
   * ネイティブのポップアップメニューを使用して、ウィンドウサイズに制約されずにメニューを表示する。
   */
  async showWidgetContextMenu(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("show_widget_context_menu", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ウィジェット位置を保存する
   */
  async saveWidgetPosition(x: number, y: number): Promise<void> {
    await invoke("save_widget_position", { x, y });
  },
  /**
   * ウィジェットの表示/非表示を切り替える
   */
  async setWidgetVisible(visible: boolean): Promise<void> {
    await invoke("set_widget_visible", { visible });
  },
  /**
   * モデル一覧を取得する
   */
  async listModels(): Promise<CommandResult<ModelInfo[]>> {
    try {
      return { status: "ok", data: await invoke("list_models", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * モデルをダウンロードする
   */
  async downloadModel(modelId: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("download_model", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * モデルダウンロードをキャンセルする
   */
  async cancelModelDownload(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("cancel_model_download", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * モデルを削除する
   */
  async deleteModel(modelId: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_model", { modelId }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * GPU情報を取得する
   */
  async detectGpu(): Promise<CommandResult<GpuInfo>> {
    try {
      return { status: "ok", data: await invoke("detect_gpu", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * オフラインエンジンのモデルステータスを取得する
   */
  async getModelStatus(): Promise<CommandResult<ModelStatus>> {
    try {
      return { status: "ok", data: await invoke("get_model_status", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 履歴一覧を取得する（ページネーション）
   */
  async getHistory(offset: number, limit: number): Promise<CommandResult<HistoryPage>> {
    try {
      return { status: "ok", data: await invoke("get_history", { offset, limit }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 履歴を検索する
   */
  async searchHistory(query: string, offset: number, limit: number): Promise<CommandResult<HistoryPage>> {
    try {
      return { status: "ok", data: await invoke("search_history", { query, offset, limit }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 履歴エントリを削除する
   */
  async deleteHistoryEntry(id: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_history_entry", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Ollamaのステータスを取得する
   */
  async ollamaGetStatus(): Promise<CommandResult<OllamaStatus>> {
    try {
      return { status: "ok", data: await invoke("ollama_get_status", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Ollamaバイナリをダウンロードする
   *
   * ダウンロード完了後はサーバーを自動起動する。
   * ユーザーが明示的にダウンロードボタンを押した＝利用意図あり、と解釈するため、
   * オフライン翻訳 / オフライン整形 の設定値に依らず常に起動を試みる。
   * 不要になった場合はトレイ/ウィジェット/設定変更経路で `stop_server` される。
   */
  async ollamaDownloadBinary(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("ollama_download_binary", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Ollamaモデルをpullする
   */
  async ollamaPullModel(modelName: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("ollama_pull_model", { modelName }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * Ollama操作をキャンセルする
   */
  async ollamaCancelOperation(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("ollama_cancel_operation", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 辞書エントリ一覧を取得する
   */
  async listDictionary(): Promise<CommandResult<UserDictionaryEntry[]>> {
    try {
      return { status: "ok", data: await invoke("list_dictionary", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 辞書エントリを追加する
   */
  async addDictionaryEntry(reading: string, display: string): Promise<CommandResult<UserDictionaryEntry>> {
    try {
      return { status: "ok", data: await invoke("add_dictionary_entry", { reading, display }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 辞書エントリを削除する
   */
  async deleteDictionaryEntry(id: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_dictionary_entry", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 全辞書エントリを削除する
   */
  async clearDictionary(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("clear_dictionary", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * CSVファイルから辞書をインポートする
   *
   * mode: "overwrite" = 既存readingを上書き, "skip" = 既存readingはスキップ
   */
  async importDictionaryCsv(csvContent: string, mode: string): Promise<CommandResult<UserDictionaryEntry[]>> {
    try {
      return { status: "ok", data: await invoke("import_dictionary_csv", { csvContent, mode }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 辞書をCSV形式でエクスポートする
   */
  async exportDictionaryCsv(): Promise<CommandResult<string>> {
    try {
      return { status: "ok", data: await invoke("export_dictionary_csv", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ルール一覧を取得する
   */
  async listRules(): Promise<CommandResult<PromptRule[]>> {
    try {
      return { status: "ok", data: await invoke("list_rules", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ルールを追加する
   */
  async addRule(content: string): Promise<CommandResult<PromptRule>> {
    try {
      return { status: "ok", data: await invoke("add_rule", { content }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ルールを削除する
   */
  async deleteRule(id: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_rule", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 全ルールを削除する
   */
  async clearRules(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("clear_rules", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * カテゴリ一覧を取得する
   */
  async listFormatCategories(): Promise<CommandResult<FormatCategory[]>> {
    try {
      return { status: "ok", data: await invoke("list_format_categories", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * カテゴリを追加する
   */
  async addFormatCategory(name: string, processPatterns: string[], browserKeywords: string[], formatPrompt: string): Promise<CommandResult<FormatCategory>> {
    try {
      return { status: "ok", data: await invoke("add_format_category", { name, processPatterns, browserKeywords, formatPrompt }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * カテゴリを更新する
   */
  async updateFormatCategory(category: FormatCategory): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("update_format_category", { category }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * カテゴリを削除する
   */
  async deleteFormatCategory(id: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("delete_format_category", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * カテゴリの並び順を更新する
   */
  async reorderFormatCategories(orderedIds: string[]): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("reorder_format_categories", { orderedIds }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 現在実行中のプロセス名一覧を取得する
   */
  async getRunningProcesses(): Promise<CommandResult<string[]>> {
    try {
      return { status: "ok", data: await invoke("get_running_processes", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ブラウザウィンドウのタイトル一覧を取得する
   */
  async getBrowserWindowTitles(): Promise<CommandResult<string[]>> {
    try {
      return { status: "ok", data: await invoke("get_browser_window_titles", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ファイル保存ダイアログを表示し、テキストをファイルに保存する
   */
  async saveTextFile(defaultName: string, content: string, filterName: string, filterExtensions: string[]): Promise<CommandResult<boolean>> {
    try {
      return { status: "ok", data: await invoke("save_text_file", { defaultName, content, filterName, filterExtensions }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * バイナリ埋め込みの LICENSE（EULA）本文を返す
   */
  async getLicenseText(): Promise<CommandResult<string>> {
    try {
      return { status: "ok", data: await invoke("get_license_text", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * バイナリ埋め込みの THIRD_PARTY_LICENSES.md 本文を返す
   */
  async getThirdPartyLicenses(): Promise<CommandResult<string>> {
    try {
      return { status: "ok", data: await invoke("get_third_party_licenses", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 現在のホットキーバインディングを取得する
   */
  async getHotkeyBindings(): Promise<CommandResult<{ [key in string]: HotkeyBinding }>> {
    try {
      return { status: "ok", data: await invoke("get_hotkey_bindings", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ホットキーバインディングを変更する
   */
  async changeHotkeyBinding(id: string, key: string, modifiers: string[]): Promise<CommandResult<BindingResponse>> {
    try {
      return { status: "ok", data: await invoke("change_hotkey_binding", { id, key, modifiers }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ホットキーバインディングをデフォルトに戻す
   */
  async resetHotkeyBinding(id: string): Promise<CommandResult<BindingResponse>> {
    try {
      return { status: "ok", data: await invoke("reset_hotkey_binding", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * ホットキーバインディングを一時無効化する（キーレコーダー編集中の誤発火防止）
   */
  async suspendHotkeyBinding(id: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("suspend_hotkey_binding", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 一時無効化したホットキーバインディングを再登録する
   */
  async resumeHotkeyBinding(id: string): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("resume_hotkey_binding", { id }) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * 起動時に確定したショートカット実装の状態を取得する。
   *
   * フロントエンドはこの結果を見て、PTT が使えない場合の警告バナーを
   * 表示するかどうか判断する。値はアプリ起動中変化しないため、
   * 初回だけ取得して store に保持してよい。
   */
  async getShortcutStatus(): Promise<CommandResult<ShortcutStatus>> {
    try {
      return { status: "ok", data: await invoke("get_shortcut_status", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * macOS のシステム設定アクセシビリティペインを開く。
   *
   * CGEventTap が権限不足で起動できなかった際に、警告バナー内のボタンから
   * 呼ばれる。macOS 13 以降は `x-apple.systempreferences:` URL スキームで
   * 直接ペインを開ける。
   *
   * 非 macOS では何もせず Ok を返す（フロントエンドの分岐を簡素化するため）。
   */
  async openAccessibilitySettings(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("open_accessibility_settings", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
  /**
   * カーソルがウィジェットバー領域の上にあるか判定する。
   *
   * コンパクトモード時のクリック透過制御に使用する。
   * ウィジェットバー（100×6 論理px）の中央配置を前提に、
   * パディング付きでヒットテストを行う。
   */
  async isCursorOverWidgetBar(): Promise<boolean> {
    return await invoke("is_cursor_over_widget_bar", {});
  },
  /**
   * ダウンロード済みアップデートを適用する（ユーザー確認後に呼び出す）
   *
   * インストール成功後にアプリを終了する。WindowsではNSISインストーラーが起動し、
   * インストール処理自体がプロセスを終了コード 0 で終えることが多いが、そうならない場合に備えて
   * 明示的に終了する。
   */
  async applyUpdate(): Promise<CommandResult<null>> {
    try {
      return { status: "ok", data: await invoke("apply_update", {}) };
    } catch (e) {
      if (e instanceof Error) throw e;
      return { status: "error", error: e as string };
    }
  },
};

/** Every command of the core's table, by name. */
export const COMMAND_NAMES = [
  "get_app_version",
  "list_audio_devices",
  "get_recording_state",
  "get_settings",
  "update_setting",
  "validate_api_key",
  "set_api_key",
  "get_api_key_exists",
  "get_api_key",
  "delete_api_key",
  "validate_gemini_api_key",
  "set_gemini_api_key",
  "get_gemini_api_key_exists",
  "get_gemini_api_key",
  "delete_gemini_api_key",
  "update_tray_language",
  "rebuild_tray_menu",
  "set_auto_start",
  "toggle_recording",
  "show_widget_context_menu",
  "save_widget_position",
  "set_widget_visible",
  "list_models",
  "download_model",
  "cancel_model_download",
  "delete_model",
  "detect_gpu",
  "get_model_status",
  "get_history",
  "search_history",
  "delete_history_entry",
  "ollama_get_status",
  "ollama_download_binary",
  "ollama_pull_model",
  "ollama_cancel_operation",
  "list_dictionary",
  "add_dictionary_entry",
  "delete_dictionary_entry",
  "clear_dictionary",
  "import_dictionary_csv",
  "export_dictionary_csv",
  "list_rules",
  "add_rule",
  "delete_rule",
  "clear_rules",
  "list_format_categories",
  "add_format_category",
  "update_format_category",
  "delete_format_category",
  "reorder_format_categories",
  "get_running_processes",
  "get_browser_window_titles",
  "save_text_file",
  "get_license_text",
  "get_third_party_licenses",
  "get_hotkey_bindings",
  "change_hotkey_binding",
  "reset_hotkey_binding",
  "suspend_hotkey_binding",
  "resume_hotkey_binding",
  "get_shortcut_status",
  "open_accessibility_settings",
  "is_cursor_over_widget_bar",
  "apply_update",
] as const;

/** The shell's own commands. */
export const SHELL_COMMAND_NAMES = [
  "plugin:event|emit",
  "plugin:event|emit_to",
  "plugin:event|listen",
  "plugin:event|unlisten",
  "plugin:window|outer_position",
  "plugin:window|inner_size",
  "plugin:window|outer_size",
  "plugin:window|scale_factor",
  "plugin:window|is_visible",
  "plugin:window|title",
  "plugin:window|set_size",
  "plugin:window|set_position",
  "plugin:window|set_ignore_cursor_events",
  "plugin:window|start_dragging",
  "plugin:opener|open_url",
] as const;

/** The settings record as the core creates it, before anything is stored. */
export const DEFAULT_SETTINGS: Settings = {
  "language": "ja",
  "autoStart": true,
  "autoUpdate": true,
  "soundEffect": true,
  "widgetDisplayPreset": "always",
  "widgetDisplayFrom": "idle",
  "widgetDisplayTo": "result",
  "widgetCompactMode": false,
  "widgetTheme": "light",
  "startMinimized": false,
  "trayLeftClickAction": "open_settings",
  "pasteMethod": "ctrl_v",
  "clipboardHandling": "dont_modify",
  "autoSubmitKey": null,
  "trayMenuSettings": true,
  "trayMenuHistory": true,
  "trayMenuTranslation": true,
  "trayMenuMicrophone": true,
  "trayMenuRealtime": true,
  "trayMenuSilence": true,
  "trayMenuOffline": true,
  "widgetMenuSettings": true,
  "widgetMenuHistory": false,
  "widgetMenuTranslation": true,
  "widgetMenuMicrophone": false,
  "widgetMenuRealtime": true,
  "widgetMenuSilence": true,
  "widgetMenuOffline": false,
  "microphoneDeviceId": null,
  "toggleHotkeyKey": "Space",
  "toggleHotkeyModifiers": "[\"Ctrl\",\"Shift\"]",
  "pttHotkeyKey": "KeyA",
  "pttHotkeyModifiers": "[\"Ctrl\",\"Shift\"]",
  "realtimeTranscription": true,
  "silenceAutoStop": true,
  "silenceThresholdSec": 3,
  "transcriptionMode": "online",
  "onlineModel": "whisper-1",
  "offlineModel": "whisper-large-v3-turbo",
  "transcriptionLanguage": "ja",
  "outputRulesEnabled": false,
  "outputRulesMode": "online",
  "outputRulesModel": "gpt-4.1-mini",
  "offlineOutputRulesModel": "gemma4:e4b",
  "translationEnabled": false,
  "translationMode": "online",
  "onlineTranslationModel": "gpt-4.1-mini",
  "offlineTranslationModel": "translategemma",
  "outputLanguage": "en",
  "translationPrompts": "[]"
};

export type CommandName = (typeof COMMAND_NAMES)[number];
export type ShellCommandName = (typeof SHELL_COMMAND_NAMES)[number];
