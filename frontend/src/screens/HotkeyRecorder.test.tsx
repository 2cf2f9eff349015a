import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeBridge } from "../bridge/fake";
import { HotkeyRecorder } from "./HotkeyRecorder";
import { bindingKeyFromCode, formatBinding } from "./hotkeyKeys";

let fake: FakeBridge;
const onBindingChange = vi.fn();
const onError = vi.fn();

beforeEach(async () => {
  fake = installFakeBridge();
  await i18n.changeLanguage("ja");
  onBindingChange.mockReset();
  onError.mockReset();
  down.clear();
});
afterEach(() => vi.restoreAllMocks());

function mount(id: "toggle" | "ptt" = "toggle") {
  return render(
    <div>
      <span>outside</span>
      <HotkeyRecorder id={id} binding={{ key: "Space", modifiers: ["Ctrl", "Shift"] }} onBindingChange={onBindingChange} onError={onError} />
    </div>,
  );
}
const mainButton = (id = "toggle") => screen.getByTestId(`hotkey-${id}-button`);
const label = () => mainButton().textContent;

async function startCapture() {
  await act(async () => fireEvent.click(mainButton()));
  expect(fake.calls.map((c) => c.cmd)).toEqual(["suspend_hotkey_binding"]);
  fake.calls.length = 0;
}

const MODS: Record<string, string> = { Control: "ctrlKey", Shift: "shiftKey", Alt: "altKey", Meta: "metaKey" };
const KEYS: Record<string, { key: string; code: string }> = {
  Ctrl: { key: "Control", code: "ControlLeft" },
  Shift: { key: "Shift", code: "ShiftLeft" },
  Alt: { key: "Alt", code: "AltLeft" },
  Meta: { key: "Meta", code: "MetaLeft" },
  Space: { key: " ", code: "Space" },
  A: { key: "a", code: "KeyA" },
  B: { key: "b", code: "KeyB" },
  Enter: { key: "Enter", code: "Enter" },
  F5: { key: "F5", code: "F5" },
  Num1: { key: "1", code: "Numpad1" },
  Esc: { key: "Escape", code: "Escape" },
};

/** Plays "+X" (press) and "-X" (release) steps, with the modifier flags a browser reports. */
const down = new Set<string>();
async function play(steps: string[]) {
  for (const step of steps) {
    const name = step.slice(1);
    const { key, code } = KEYS[name];
    if (step[0] === "+") down.add(key);
    else down.delete(key);
    const flags = Object.fromEntries(Object.entries(MODS).map(([k, flag]) => [flag, down.has(k)]));
    await act(async () => {
      if (step[0] === "+") fireEvent.keyDown(window, { key, code, ...flags });
      else fireEvent.keyUp(window, { key, code, ...flags });
    });
  }
}

it.each([
  ["Ctrl, Shift, Space released in another order", ["+Ctrl", "+Shift", "+Space", "-Ctrl", "-Space", "-Shift"], "Space", ["Ctrl", "Shift"]],
  ["Space first, Ctrl after", ["+Space", "+Ctrl", "-Space", "-Ctrl"], "Space", ["Ctrl"]],
  ["a later key replaces an earlier one", ["+Ctrl", "+A", "-A", "+B", "-B", "-Ctrl"], "KeyB", ["Ctrl"]],
  ["Enter is sent as Return", ["+Alt", "+Enter", "-Enter", "-Alt"], "Return", ["Alt"]],
  ["the Meta key", ["+Meta", "+Shift", "+F5", "-F5", "-Shift", "-Meta"], "F5", ["Shift", "Meta"]],
])("%s", async (_, steps, key, modifiers) => {
  mount();
  await startCapture();
  await play(steps);
  expect(fake.calls).toEqual([{ cmd: "change_hotkey_binding", args: { id: "toggle", key, modifiers } }]);
  expect(onBindingChange).toHaveBeenCalledWith({ key, modifiers });
  expect(onError).toHaveBeenLastCalledWith(null);
  expect(mainButton().dataset.capturing).toBeUndefined();
});

it("sends nothing for a key alone; a keypad key captures no key, only its modifiers count", async () => {
  mount();
  await startCapture();
  expect(label()).toBe("キーを押してください...");
  await play(["+A", "-A"]);
  expect(label()).toBe("A");
  expect(fake.calls).toEqual([]);
  await play(["+Ctrl"]);
  expect(label()).toBe("Ctrl + A");
  await play(["+Num1"]);
  expect(label()).toBe("Ctrl + A");
  await play(["-Num1", "-Ctrl"]);
  expect(fake.calls).toEqual([{ cmd: "change_hotkey_binding", args: { id: "toggle", key: "KeyA", modifiers: ["Ctrl"] } }]);
});

it("shows held modifiers before a key comes", async () => {
  mount();
  await startCapture();
  await play(["+Ctrl", "+Shift", "-Shift", "-Ctrl"]);
  expect(label()).toBe("Ctrl + Shift + ...");
  expect(fake.calls).toEqual([]);
  expect(mainButton().dataset.capturing).toBe("true");
});

it.each([
  ["Escape, even with a modifier down", async () => play(["+Ctrl", "+Esc"])],
  ["a press outside the control", async () => act(async () => fireEvent.mouseDown(screen.getByText("outside")))],
])("cancels on %s and resumes the binding", async (_, cancel) => {
  mount();
  await startCapture();
  await cancel();
  expect(fake.calls.map((c) => c.cmd)).toEqual(["resume_hotkey_binding"]);
  expect(fake.callsOf("resume_hotkey_binding")).toEqual([{ id: "toggle" }]);
  expect(label()).toBe("Ctrl + Shift + Space");
  await play(["+Ctrl", "+B", "-B", "-Ctrl"]);
  expect(fake.callsOf("change_hotkey_binding")).toEqual([]);
});

it.each([
  ["the clash with the other hotkey", { success: false, binding: null, error: "このキーの組み合わせは既に使用されています" }, "このキーの組み合わせは既に使用されています"],
  ["a refusal without a message", { success: false, binding: null, error: null }, "ホットキーの変更に失敗しました"],
  ["a failed command", { error: "ホットキーの登録に失敗しました: BadAccess" }, "ホットキーの登録に失敗しました: BadAccess"],
])("reports %s and resumes the old binding", async (_, answer, message) => {
  fake.answers.change_hotkey_binding = answer;
  mount("ptt");
  await act(async () => fireEvent.click(mainButton("ptt")));
  await play(["+Ctrl", "+Shift", "+Space", "-Space", "-Shift", "-Ctrl"]);
  expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
    ["suspend_hotkey_binding", { id: "ptt" }],
    ["change_hotkey_binding", { id: "ptt", key: "Space", modifiers: ["Ctrl", "Shift"] }],
    ["resume_hotkey_binding", { id: "ptt" }],
  ]);
  expect(onError).toHaveBeenLastCalledWith(message);
  expect(onBindingChange).not.toHaveBeenCalled();
});

it("resets to the default during a capture and goes on capturing", async () => {
  fake.answers.reset_hotkey_binding = { success: true, binding: { key: "Space", modifiers: ["Ctrl", "Shift"] }, error: null };
  mount();
  await startCapture();
  await act(async () => fireEvent.mouseDown(screen.getByText("デフォルトに戻す")));
  await act(async () => fireEvent.click(screen.getByText("デフォルトに戻す")));
  expect(fake.calls).toEqual([{ cmd: "reset_hotkey_binding", args: { id: "toggle" } }]);
  expect(onBindingChange).toHaveBeenCalledWith({ key: "Space", modifiers: ["Ctrl", "Shift"] });
  expect(mainButton().dataset.capturing).toBe("true");
  await play(["+Alt", "+F5", "-F5", "-Alt"]);
  expect(fake.callsOf("change_hotkey_binding")).toEqual([{ id: "toggle", key: "F5", modifiers: ["Alt"] }]);
});

it("resumes the binding when it goes away mid-capture", async () => {
  const view = mount();
  await startCapture();
  await act(async () => view.unmount());
  expect(fake.callsOf("resume_hotkey_binding")).toEqual([{ id: "toggle" }]);
});

it("names keys as the core and the user know them", () => {
  expect(["KeyQ", "Digit7", "Enter", "F12", "F13", "Numpad1", "ShiftRight", "Backquote", "MediaPlayPause"].map(bindingKeyFromCode)).toEqual([
    "KeyQ", "Digit7", "Return", "F12", null, null, null, "Backquote", null,
  ]);
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64)");
  expect(formatBinding({ key: "ArrowUp", modifiers: ["Ctrl", "Meta"] })).toBe("Ctrl + Super + ↑");
  expect(formatBinding({ key: "Digit5", modifiers: [] })).toBe("5");
  expect(formatBinding({ key: "Return", modifiers: ["Alt"] })).toBe("Alt + Enter");
});
