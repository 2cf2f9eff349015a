// Shared set-up of the screen tests: a fake shell, the store loaded from it, the screen rendered.
import type { ComponentType } from "react";
import { act, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { installFakeBridge, type FakeConfig } from "../bridge/fake";
import { useSettingsStore } from "../stores/settingsStore";
import { ToastHost } from "../components/Toast";

export async function renderScreen(Screen: ComponentType, config: FakeConfig = {}) {
  const fake = installFakeBridge(config);
  await i18n.changeLanguage("ja");
  useSettingsStore.setState({ settings: null, isLoading: true });
  await useSettingsStore.getState().loadSettings();
  await act(async () => {
    render(
      <>
        <Screen />
        <ToastHost />
      </>,
    );
  });
  fake.calls.length = 0;
  return fake;
}

/** The control cell of the setting row with this label. */
export function rowOf(label: string): HTMLElement {
  return screen.getByText(label).parentElement!.lastElementChild as HTMLElement;
}

export const selectIn = (label: string) => rowOf(label).querySelector("select") as HTMLSelectElement;
export const switchIn = (label: string) => rowOf(label).querySelector('[role="switch"]') as HTMLButtonElement;
export const optionLabels = (select: HTMLSelectElement) => [...select.options].map((o) => o.textContent);
