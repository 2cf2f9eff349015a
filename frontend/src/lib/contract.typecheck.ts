// The page's contract with the core, checked by the compiler only (`tsc --noEmit`, part of
// `npm run build` and so of `npm run test`); nothing here runs or is bundled. Each line marked
// `@ts-expect-error` must fail to compile: when one compiles, tsc reports the unused directive,
// so a misspelt setting key, a wrong setting value or a wrong event payload is caught again.
import type { EventPayloads, SettingKey, SettingValues } from "../bindings/commands";
import { emit, listen } from "../bridge";
import { useSettingsStore } from "../stores/settingsStore";
import { useEvent } from "./useEvent";

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

export function settingKeysAndValues(): void {
  const sameKeys: Same<SettingKey, keyof SettingValues> = true;
  void sameKeys;
  const { updateSetting } = useSettingsStore.getState();
  void updateSetting("widget_display_to", "result");
  // @ts-expect-error a misspelt key
  void updateSetting("widget_display_too", "result");
  // @ts-expect-error the record's field name is not a key
  void updateSetting("widgetDisplayTo", "result");
  // @ts-expect-error the stored key of outputRulesEnabled is format_enabled
  void updateSetting("output_rules_enabled", true);
  void updateSetting("format_enabled", true);
  // @ts-expect-error a switch takes a boolean
  void updateSetting("widget_compact_mode", "true");
  // @ts-expect-error a number of seconds
  void updateSetting("silence_threshold_sec", "3");
  void updateSetting("auto_submit_key", null);
  // @ts-expect-error only the optional texts take null
  void updateSetting("language", null);
  void updateSetting("translation_prompts", ["a", "b"]);
  // @ts-expect-error the list goes as a list; the store writes its JSON text
  void updateSetting("translation_prompts", '["a"]');
}

export function eventPayloads(): void {
  useEvent("model-download-progress", (p) => p.percentage.toFixed(0));
  // @ts-expect-error the payload is a record, not the model id
  useEvent("model-download-progress", (p: string) => p);
  // @ts-expect-error the core writes modelId
  useEvent("model-download-progress", (p) => p.model_id);
  // @ts-expect-error a misspelt event
  useEvent("model-download-progres", () => {});
  useEvent("ollama-progress", (p) => p.phase.toUpperCase());
  // @ts-expect-error a payload type argument of one's own
  useEvent<string>("update-ready", (v) => v);
  void listen("recording-state-changed", (e) => {
    const state: "idle" | "recording" | "processing" = e.payload;
    return state;
  });
  // @ts-expect-error the level is a number
  void listen("audio-level", (e) => e.payload.length);
  const changed: EventPayloads["settings-changed"] = "widget_display_preset";
  void changed;
  // @ts-expect-error the tray announces stored keys, not record fields
  const field: EventPayloads["settings-changed"] = "widgetDisplayPreset";
  void field;
  void emit("widget-theme-changed", "dark");
  // @ts-expect-error the compact mode is a boolean
  void emit("widget-compact-mode-changed", "true");
  // @ts-expect-error an event the table does not declare
  void emit("widget-size-changed", 1);
}
