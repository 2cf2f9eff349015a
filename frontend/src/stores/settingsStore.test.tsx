import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { ToastHost } from "../components/Toast";
import i18n from "../i18n";
import type { SettingKey, SettingValues } from "../bindings/commands";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { useSettingsStore } from "./settingsStore";

let fake: FakeBridge;
beforeEach(async () => {
  // The tray commands are scripted here: the core's table marks them not yet available.
  fake = installFakeBridge({ answers: { update_tray_language: null, rebuild_tray_menu: null } });
  await i18n.changeLanguage("ja");
  useSettingsStore.setState({ settings: null, isLoading: true });
});

const names = () => fake.calls.map((c) => c.cmd);

describe("updateSetting", () => {
  it.each<[SettingKey, SettingValues[SettingKey], string, string[], unknown[][]]>([
    ["language", "en", '"en"', ["update_setting", "update_tray_language", "get_settings"], []],
    ["widget_compact_mode", true, "true", ["update_setting", "get_settings"], [["widget-compact-mode-changed", true]]],
    ["auto_submit_key", null, "null", ["update_setting", "get_settings"], []],
    ["tray_menu_history", false, "false", ["update_setting", "rebuild_tray_menu", "get_settings"], []],
    ["widget_menu_history", false, "false", ["update_setting", "get_settings"], []],
    ["format_enabled", true, "true", ["update_setting", "rebuild_tray_menu", "get_settings"], []],
    ["widget_display_to", "result", '"result"', ["update_setting", "get_settings"], [["widget-display-preset-changed", true]]],
    ["widget_theme", "dark", '"dark"', ["update_setting", "get_settings"], [["widget-theme-changed", "dark"]]],
    ["translation_prompts", ["a", 'b"c'], '["a","b\\"c"]', ["update_setting", "get_settings"], []],
    ["microphone_device_id", "USB Mic", '"USB Mic"', ["update_setting", "get_settings"], []],
  ])("%s", async (key, value, json, calls, events) => {
    await useSettingsStore.getState().updateSetting(key, value);
    expect(fake.callsOf("update_setting")).toEqual([{ key, value: json }]);
    expect(names()).toEqual(calls);
    expect(fake.emitted.map((e) => [e.event, e.payload])).toEqual(events);
    expect(useSettingsStore.getState().settings).not.toBeNull();
  });

  it("switches the display language before relabelling the tray", async () => {
    let languageAtRelabel = "";
    fake.answers.update_tray_language = () => {
      languageAtRelabel = i18n.language;
      return null;
    };
    await useSettingsStore.getState().updateSetting("language", "en");
    expect(languageAtRelabel).toBe("en");
    expect(fake.callsOf("update_tray_language")).toEqual([{ language: "en" }]);
  });

  it.each<[string, Record<string, unknown>, SettingKey, SettingValues[SettingKey], string[], string]>([
    [
      "a refused write: no side effect, the stored record re-read",
      { update_setting: { error: "不明な設定キー: bogus" } },
      // A key the core refuses, past the compiler.
      "tray_menu_bogus" as SettingKey,
      true,
      ["update_setting", "get_settings"],
      "設定を保存できませんでした: 不明な設定キー: bogus",
    ],
    [
      "a failed tray relabel: the stored language is shown, the toast says it was saved",
      { update_tray_language: { error: "tray gone" } },
      "language",
      "en",
      ["update_setting", "update_tray_language", "get_settings"],
      "The setting was saved but could not be applied: tray gone",
    ],
  ])("%s", async (_, answers, key, value, calls, toast) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    Object.assign(fake.answers, answers);
    render(<ToastHost />);
    let ok = true;
    await act(async () => {
      ok = await useSettingsStore.getState().updateSetting(key, value);
    });
    expect(ok).toBe(false);
    expect(names()).toEqual(calls);
    expect(screen.getByRole("status").textContent).toBe(toast);
    expect(useSettingsStore.getState().settings?.language).toBe(key === "language" ? value : "ja");
    expect(error).toHaveBeenCalledWith("Settings save failed:", expect.anything());
    error.mockRestore();
  });
});

describe("loadSettings", () => {
  it("switches to the stored language and relabels the tray only when it differs", async () => {
    fake.answers.get_settings = () => ({ language: "en" });
    await useSettingsStore.getState().loadSettings();
    expect(i18n.language).toBe("en");
    expect(fake.callsOf("update_tray_language")).toEqual([{ language: "en" }]);
    await useSettingsStore.getState().loadSettings();
    expect(fake.callsOf("update_tray_language")).toHaveLength(1);
    expect(useSettingsStore.getState().isLoading).toBe(false);
  });

  it("keeps the previous record when a load fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await useSettingsStore.getState().loadSettings();
    const before = useSettingsStore.getState().settings;
    fake.answers.get_settings = { error: "database is locked" };
    await useSettingsStore.getState().loadSettings();
    expect(useSettingsStore.getState()).toMatchObject({ settings: before, isLoading: false });
    expect(error).toHaveBeenCalledWith("Settings load failed:", "database is locked");
    error.mockRestore();
  });
});
