import { afterEach, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import i18n from "../i18n";
import { AudioSettings } from "./AudioSettings";
import { optionLabels, renderScreen, selectIn, switchIn } from "./testing";

afterEach(() => vi.restoreAllMocks());

const DEVICES = [
  { name: "USB Mic", is_default: false },
  { name: "Built-in Audio", is_default: true },
];
const slider = () => screen.getByRole("slider") as HTMLInputElement;
const status = () => screen.getByTestId("status-box");

it.each([
  ["offline", { transcriptionMode: "offline", offlineModel: "whisper-small" }, false, "オフラインモデル: whisper-small", false],
  ["offline without a key", { transcriptionMode: "offline", offlineModel: "sensevoice" }, false, "オフラインモデル: sensevoice", false],
  ["online with a key", { transcriptionMode: "online", onlineModel: "whisper-1" }, true, "オンラインモデル: whisper-1", false],
  ["online without a key", { transcriptionMode: "online" }, false, "APIキーが設定されていません（AIモデル設定で設定してください）", true],
])("status: %s", async (_, settings, key, text, warning) => {
  await renderScreen(AudioSettings, { settings, answers: { get_api_key_exists: key } });
  expect(status().textContent).toBe(text);
  expect(status().dataset.warning === "true").toBe(warning);
});

it("offers the default option first and names the default device", async () => {
  const fake = await renderScreen(AudioSettings, {
    settings: { microphoneDeviceId: "Unplugged Headset" },
    answers: { list_audio_devices: DEVICES },
  });
  const select = selectIn("マイクデバイス");
  expect(optionLabels(select)).toEqual(["デフォルト", "USB Mic", "デフォルト - Built-in Audio"]);
  // A stored device that is not there shows as the default; nothing is written.
  expect(select.value).toBe("");
  expect(fake.callsOf("update_setting")).toEqual([]);

  await act(async () => fireEvent.change(select, { target: { value: "USB Mic" } }));
  expect(selectIn("マイクデバイス").value).toBe("USB Mic");
  await act(async () => fireEvent.change(selectIn("マイクデバイス"), { target: { value: "" } }));
  expect(fake.callsOf("update_setting")).toEqual([
    { key: "microphone_device_id", value: '"USB Mic"' },
    { key: "microphone_device_id", value: "null" },
  ]);
  expect(fake.callsOf("rebuild_tray_menu")).toEqual([]);

  await act(async () => i18n.changeLanguage("en"));
  expect(fake.callsOf("list_audio_devices")).toHaveLength(1);
  expect(optionLabels(selectIn("Microphone device"))).toEqual(["Default", "USB Mic", "Default - Built-in Audio"]);
});

it("offers only the default option when the devices cannot be listed", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  await renderScreen(AudioSettings, { answers: { list_audio_devices: { error: "PulseAudio に接続できません" } } });
  expect(optionLabels(selectIn("マイクデバイス"))).toEqual(["デフォルト"]);
  expect(error).toHaveBeenCalledWith("Failed to list devices:", "PulseAudio に接続できません");
});

it("writes every value the slider reports, and dims it while auto-stop is off", async () => {
  const fake = await renderScreen(AudioSettings);
  expect(screen.getByTestId("threshold-value").textContent).toBe("3 秒");
  for (const v of ["4", "5", "6"]) await act(async () => fireEvent.change(slider(), { target: { value: v } }));
  expect(fake.callsOf("update_setting")).toEqual(["4", "5", "6"].map((value) => ({ key: "silence_threshold_sec", value })));
  expect(screen.getByTestId("threshold-value").textContent).toBe("6 秒");
  expect(slider().style.background).toContain("55.5");

  await act(async () => fireEvent.click(switchIn("無音自動停止")));
  expect(fake.callsOf("update_setting").at(-1)).toEqual({ key: "silence_auto_stop", value: "false" });
  expect(fake.callsOf("rebuild_tray_menu")).toEqual([{}]);
  expect(slider().disabled).toBe(true);
  expect(slider().style.background).toBe("");
  expect(screen.getByTestId("threshold-value").textContent).toBe("6 秒");
});

it.each([
  ["permission_denied", true],
  ["api_failure", false],
  ["other", false],
  [null, false],
])("accessibility panel for fallback reason %s: %s", async (reason, shown) => {
  await renderScreen(AudioSettings, {
    answers: { get_shortcut_status: { implementation: "tauri_global", ptt_supported: reason === null, fallback_reason: reason } },
  });
  const panel = screen.queryByTestId("accessibility-warning");
  expect(Boolean(panel)).toBe(shown);
  if (panel) {
    expect(panel.textContent).toContain("Push-to-Talkが使用できません");
    expect(panel.textContent).toContain("XInput2");
    expect(panel.textContent).not.toContain("システム設定");
    expect(panel.querySelector("button")).toBeNull();
  }
});

it("shows both bindings and one error line that either recorder sets or clears", async () => {
  const fake = await renderScreen(AudioSettings);
  expect(screen.getByTestId("hotkey-toggle-button").textContent).toBe("Ctrl + Shift + Space");
  expect(screen.getByTestId("hotkey-ptt-button").textContent).toBe("Ctrl + Shift + A");

  // The toggle hotkey asks for the push-to-talk combination: refused.
  await act(async () => fireEvent.click(screen.getByTestId("hotkey-toggle-button")));
  for (const [type, key, code, ctrlKey, shiftKey] of [
    ["keyDown", "Control", "ControlLeft", true, false],
    ["keyDown", "Shift", "ShiftLeft", true, true],
    ["keyDown", "A", "KeyA", true, true],
    ["keyUp", "A", "KeyA", true, true],
    ["keyUp", "Shift", "ShiftLeft", true, false],
    ["keyUp", "Control", "ControlLeft", false, false],
  ] as const) {
    await act(async () => fireEvent[type](window, { key, code, ctrlKey, shiftKey }));
  }
  expect(screen.getByTestId("hotkey-error").textContent).toBe("このキーの組み合わせは既に使用されています");
  expect(screen.getByTestId("hotkey-toggle-button").textContent).toBe("Ctrl + Shift + Space");

  // A successful reset of the other recorder clears the line.
  await act(async () => fireEvent.click(screen.getAllByText("デフォルトに戻す")[1]));
  expect(fake.callsOf("reset_hotkey_binding")).toEqual([{ id: "ptt" }]);
  expect(screen.queryByTestId("hotkey-error")).toBeNull();
});

it("leaves the hotkey rows empty when the bindings cannot be read", async () => {
  await renderScreen(AudioSettings, { answers: { get_hotkey_bindings: { error: "読み込み失敗" } } });
  expect(screen.queryByTestId("hotkey-toggle")).toBeNull();
  expect(screen.queryByTestId("hotkey-ptt")).toBeNull();
});
