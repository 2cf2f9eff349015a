import { create } from "zustand";
import { commands, type SettingKey, type Settings, type SettingValues } from "../bindings/commands";
import { emit } from "../bridge";
import i18n, { changeLanguage } from "../i18n";
import { logger } from "../lib/logger";
import { showToast } from "../components/Toast";

interface SettingsState {
  settings: Settings | null;
  isLoading: boolean;
  loadSettings: () => Promise<void>;
  /** Resolves true when the value was stored and every follow-up ran; never rejects. */
  updateSetting: <K extends SettingKey>(key: K, value: SettingValues[K]) => Promise<boolean>;
}

const TRAY_KEYS = new Set<SettingKey>([
  "translation_enabled",
  "realtime_transcription",
  "silence_auto_stop",
  "transcription_mode",
  "output_rules_mode",
  "format_enabled",
]);
const DISPLAY_KEYS = new Set<SettingKey>(["widget_display_preset", "widget_display_from", "widget_display_to"]);

function errorText(r: { status: "error"; error: string }): Error {
  return new Error(r.error);
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  settings: null,
  isLoading: true,

  async loadSettings() {
    set({ isLoading: true });
    try {
      const r = await commands.getSettings();
      if (r.status === "error") {
        logger.error("Settings load failed:", r.error);
        set({ isLoading: false });
        return;
      }
      set({ settings: r.data, isLoading: false });
      const lng = r.data.language;
      if (lng && lng !== i18n.language) {
        await changeLanguage(lng);
        await commands.updateTrayLanguage(lng);
      }
    } catch (e) {
      logger.error("Settings load failed:", e);
      set({ isLoading: false });
    }
  },

  async updateSetting(key, value) {
    let stored = false;
    try {
      const json = JSON.stringify(value === undefined ? null : value);
      const r = await commands.updateSetting(key, json);
      if (r.status === "error") throw errorText(r);
      stored = true;

      if (key === "language" && typeof value === "string") {
        await changeLanguage(value);
        await commands.updateTrayLanguage(value);
      }
      if (DISPLAY_KEYS.has(key)) await emit("widget-display-preset-changed", true);
      if (key.startsWith("tray_menu_") || TRAY_KEYS.has(key)) await commands.rebuildTrayMenu();
      if (key === "widget_compact_mode" && typeof value === "boolean") {
        await emit("widget-compact-mode-changed", value);
      }
      if (key === "widget_theme" && typeof value === "string") {
        await emit("widget-theme-changed", value);
      }

      const after = await commands.getSettings();
      if (after.status === "error") throw errorText(after);
      set({ settings: after.data });
      return true;
    } catch (e) {
      logger.error("Settings save failed:", e);
      showToast(
        i18n.t(stored ? "common.settingApplyFailed" : "common.settingSaveFailed", { error: messageOf(e) }),
        "error",
      );
      // Re-read so that every control shows what the database holds, also when the value was
      // stored and only a follow-up failed.
      try {
        const after = await commands.getSettings();
        if (after.status === "ok") set({ settings: after.data });
      } catch (again) {
        logger.error("Settings load failed:", again);
      }
      return false;
    }
  },
}));
