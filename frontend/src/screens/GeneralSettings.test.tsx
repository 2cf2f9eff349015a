import { afterEach, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { GeneralSettings } from "./GeneralSettings";
import { optionLabels, renderScreen, rowOf, selectIn, switchIn } from "./testing";

afterEach(() => vi.restoreAllMocks());

const checkboxes = (item: string) =>
  within(screen.getByTestId(`menu-item-${item}`))
    .getAllByRole("checkbox")
    .map((c) => c.getAttribute("aria-checked"));

it("shows the core's defaults", async () => {
  await renderScreen(GeneralSettings);
  expect(selectIn("表示言語").value).toBe("ja");
  expect(
    ["OS起動時に自動起動", "OS起動時にウィンドウを非表示", "自動アップデート", "効果音", "ウィジェット最小表示"].map((l) => [
      switchIn(l).getAttribute("aria-checked"),
      switchIn(l).disabled,
    ]),
  ).toEqual([["true", false], ["false", false], ["true", false], ["true", false], ["false", false]]);
  expect(selectIn("ウィジェット表示").value).toBe("always");
  expect(screen.queryByText("表示開始")).toBeNull();
  expect(screen.queryByText("表示終了")).toBeNull();
  expect(selectIn("ウィジェットテーマ").value).toBe("light");
  expect(["history", "translation", "silence", "microphone", "offline"].map(checkboxes)).toEqual([
    ["true", "false"],
    ["true", "true"],
    ["true", "true"],
    ["true", "false"],
    ["true", "false"],
  ]);
  expect(selectIn("ペースト方法").value).toBe("ctrl_v");
  expect(selectIn("クリップボードの処理").value).toBe("dont_modify");
  const autoSubmit = selectIn("自動送信");
  expect(autoSubmit.selectedOptions[0].textContent).toBe("オフ");
  expect(optionLabels(autoSubmit)).toEqual(["オフ", "Enter", "Ctrl+Enter", "Cmd+Enter"]);
  // The tray here has no left-click action of its own.
  expect(screen.queryByText("トレイ左クリックアクション")).toBeNull();
});

it.each([
  ["start hidden", () => fireEvent.click(switchIn("OS起動時にウィンドウを非表示")), "start_minimized", "true"],
  ["sound effects", () => fireEvent.click(switchIn("効果音")), "sound_effect", "false"],
  ["preset", () => fireEvent.change(selectIn("ウィジェット表示"), { target: { value: "recording_only" } }), "widget_display_preset", '"recording_only"'],
  ["theme", () => fireEvent.change(selectIn("ウィジェットテーマ"), { target: { value: "dark" } }), "widget_theme", '"dark"'],
  ["tray item", () => fireEvent.click(within(screen.getByTestId("menu-item-offline")).getAllByRole("checkbox")[0]), "tray_menu_offline", "false"],
  ["widget item", () => fireEvent.click(within(screen.getByTestId("menu-item-history")).getAllByRole("checkbox")[1]), "widget_menu_history", "true"],
  ["paste method", () => fireEvent.change(selectIn("ペースト方法"), { target: { value: "shift_insert" } }), "paste_method", '"shift_insert"'],
  ["auto-submit key", () => fireEvent.change(selectIn("自動送信"), { target: { value: "ctrl_enter" } }), "auto_submit_key", '"ctrl_enter"'],
])("%s writes its key and shows the stored value", async (_, act_, key, value) => {
  const fake = await renderScreen(GeneralSettings);
  await act(async () => act_());
  expect(fake.callsOf("update_setting")).toEqual([{ key, value }]);
  expect(fake.calls.at(-1)?.cmd).toBe("get_settings");
});

it("stores auto-submit off as JSON null and shows it as off again", async () => {
  const fake = await renderScreen(GeneralSettings, { settings: { autoSubmitKey: "enter" } });
  expect(selectIn("自動送信").value).toBe("enter");
  await act(async () => fireEvent.change(selectIn("自動送信"), { target: { value: "" } }));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "auto_submit_key", value: "null" }]);
  expect(selectIn("自動送信").selectedOptions[0].textContent).toBe("オフ");
});

it("keeps from at or before to: a later from moves to along", async () => {
  const fake = await renderScreen(GeneralSettings, {
    settings: { widgetDisplayPreset: "custom", widgetDisplayFrom: "idle", widgetDisplayTo: "recording" },
  });
  expect(optionLabels(selectIn("表示終了"))).toEqual(["待機中", "録音中", "解析中", "結果表示"]);
  await act(async () => fireEvent.change(selectIn("表示開始"), { target: { value: "processing" } }));
  expect(fake.callsOf("update_setting")).toEqual([
    { key: "widget_display_from", value: '"processing"' },
    { key: "widget_display_to", value: '"processing"' },
  ]);
  expect([selectIn("表示開始").value, selectIn("表示終了").value]).toEqual(["processing", "processing"]);
  expect(fake.emitted.map((e) => e.event)).toEqual(["widget-display-preset-changed", "widget-display-preset-changed"]);

  fake.calls.length = 0;
  await act(async () => fireEvent.change(selectIn("表示開始"), { target: { value: "recording" } }));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "widget_display_from", value: '"recording"' }]);

  await act(async () => fireEvent.change(selectIn("表示開始"), { target: { value: "result" } }));
  expect(optionLabels(selectIn("表示終了"))).toEqual(["結果表示"]);
});

it.each([
  ["always", "idle", true],
  ["recording_only", "idle", false],
  ["hidden", "idle", false],
  ["custom", "idle", true],
  ["custom", "recording", false],
])("preset %s from %s: compact switch enabled %s", async (preset, from, enabled) => {
  await renderScreen(GeneralSettings, {
    settings: { widgetDisplayPreset: preset, widgetDisplayFrom: from, widgetCompactMode: true },
  });
  expect(switchIn("ウィジェット最小表示").disabled).toBe(!enabled);
  expect(switchIn("ウィジェット最小表示").getAttribute("aria-checked")).toBe("true");
  expect(selectIn("ウィジェットテーマ").disabled).toBe(preset === "hidden");
});

it("turns start at login off through its command and re-reads the settings", async () => {
  const fake = await renderScreen(GeneralSettings);
  await act(async () => fireEvent.click(switchIn("OS起動時に自動起動")));
  expect(fake.calls.map((c) => c.cmd)).toEqual(["set_auto_start", "get_settings"]);
  expect(fake.callsOf("set_auto_start")).toEqual([{ enabled: false }]);
  expect(switchIn("OS起動時に自動起動").getAttribute("aria-checked")).toBe("false");
});

it("reports a failed start-at-login change and keeps the stored value", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  const fake = await renderScreen(GeneralSettings, { answers: { set_auto_start: { error: "自動起動の設定に失敗" } } });
  await act(async () => fireEvent.click(switchIn("OS起動時に自動起動")));
  expect(fake.calls.map((c) => c.cmd)).toEqual(["set_auto_start"]);
  expect(error).toHaveBeenCalledWith("Auto start setting failed:", "自動起動の設定に失敗");
  expect(screen.getByRole("status").textContent).toBe("設定を保存できませんでした: 自動起動の設定に失敗");
  expect(switchIn("OS起動時に自動起動").getAttribute("aria-checked")).toBe("true");
});

it("shows the stored value again and an error toast when a write is refused", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await renderScreen(GeneralSettings, { answers: { update_setting: { error: "データベースエラー: disk full" } } });
  await act(async () => fireEvent.change(selectIn("ペースト方法"), { target: { value: "direct" } }));
  expect(selectIn("ペースト方法").value).toBe("ctrl_v");
  expect(screen.getByRole("status").textContent).toBe("設定を保存できませんでした: データベースエラー: disk full");
});

it("relabels the whole screen when the display language changes", async () => {
  const fake = await renderScreen(GeneralSettings);
  await act(async () => fireEvent.change(selectIn("表示言語"), { target: { value: "en" } }));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("General Settings");
  expect(optionLabels(selectIn("Display Language"))).toEqual(["Japanese", "English"]);
  expect(selectIn("Display Language").value).toBe("en");
  expect(fake.callsOf("update_tray_language")).toEqual([{ language: "en" }]);
  expect(rowOf("Widget display")).toBeTruthy();
});

it("offers the tray left-click action where the tray has one", async () => {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  const fake = await renderScreen(GeneralSettings);
  await act(async () => fireEvent.change(selectIn("トレイ左クリックアクション"), { target: { value: "open_history" } }));
  expect(fake.callsOf("update_setting")).toEqual([{ key: "tray_left_click_action", value: '"open_history"' }]);
});
