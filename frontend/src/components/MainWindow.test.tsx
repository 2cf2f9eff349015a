import { beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { defaultSettings, installFakeBridge, type FakeBridge } from "../bridge/fake";
import { useSettingsStore } from "../stores/settingsStore";
import { MainWindow } from "./MainWindow";
import { ToastHost } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";

let fake: FakeBridge;
beforeEach(async () => {
  fake = installFakeBridge({ settings: { language: "ja" } });
  await i18n.changeLanguage("ja");
  useSettingsStore.setState({ settings: null, isLoading: true });
});

const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

it("shows the loading text until the settings arrive, then the first tab; follows navigate-tab", async () => {
  let release!: (v: unknown) => void;
  fake.answers.get_settings = () => new Promise((r) => (release = r));
  render(<MainWindow />);
  expect(screen.getByText("読み込み中...")).toBeTruthy();
  expect(screen.getByText("一般").closest("button")?.getAttribute("aria-current")).toBe("page");
  await act(async () => release(defaultSettings()));
  expect(heading()).toBe("一般設定");
  expect(await screen.findByText("v1.0.0")).toBeTruthy();

  act(() => fake.fire("navigate-tab", "translation"));
  expect(heading()).toBe("翻訳設定");
  act(() => fake.fire("navigate-tab", "nowhere"));
  expect(heading()).toBe("sidebar.nowhere");
  expect(screen.getByText("今後のアップデートで利用可能になります。")).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByText("音声入力")));
  expect(heading()).toBe("音声入力設定");
  await act(async () => fireEvent.click(screen.getByText("辞書")));
  expect(heading()).toBe("辞書設定");
});

it("reloads on settings-changed, showing the loading text meanwhile", async () => {
  render(<MainWindow />);
  await act(async () => {});
  let release!: (v: unknown) => void;
  fake.answers.get_settings = () => new Promise((r) => (release = r));
  act(() => fake.fire("settings-changed", "widget_display_preset"));
  expect(screen.getByText("読み込み中...")).toBeTruthy();
  await act(async () => release(defaultSettings()));
  expect(heading()).toBe("一般設定");
});

it("shows the error toast and no dialog when a licence text cannot be read", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  fake.answers.get_license_text = { error: "not found" };
  render(
    <>
      <MainWindow />
      <ToastHost />
    </>,
  );
  await act(async () => {});
  await act(async () => fireEvent.click(screen.getByText("使用許諾契約書")));
  expect(screen.getByRole("status").textContent).toBe("ライセンス情報の読み込みに失敗しました");
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(warn).toHaveBeenCalledWith("Failed to load license text:", "not found");
  warn.mockRestore();
});

it("opens the third-party licences as Markdown with links through the opener", async () => {
  fake.answers.get_third_party_licenses = "# Licences\n\n| a | b |\n|---|---|\n| [x](https://example.org/x) | 1 |";
  render(<MainWindow />);
  await act(async () => {});
  await act(async () => fireEvent.click(screen.getByText("サードパーティライセンス")));
  expect(screen.getByRole("table")).toBeTruthy();
  fireEvent.click(screen.getByText("x"));
  expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.org/x" }]);
  fireEvent.keyDown(window, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("offers an update, hides it on Later and keeps it when installing fails", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answers.apply_update = { error: "署名の検証に失敗" };
  render(<UpdateBanner />);
  await act(async () => {});
  act(() => fake.fire("update-ready", "1.2.0"));
  expect(screen.getByText("新しいバージョン v1.2.0 が利用可能です")).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByText("今すぐ更新")));
  expect(fake.callsOf("apply_update")).toEqual([{}]);
  expect((screen.getByText("今すぐ更新") as HTMLButtonElement).disabled).toBe(false);
  expect(error).toHaveBeenCalledWith("Update install failed:", "署名の検証に失敗");
  fireEvent.click(screen.getByText("後で"));
  expect(screen.queryByText(/v1.2.0/)).toBeNull();
  act(() => fake.fire("update-ready", "1.3.0"));
  expect(screen.getByText("新しいバージョン v1.3.0 が利用可能です")).toBeTruthy();
  error.mockRestore();
});
