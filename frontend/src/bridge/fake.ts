// In-memory stand-in for the shell, for unit tests and the page tests in Chromium.
// Commands answer from a script (value, error text or function), every call is recorded,
// and tests deliver events with `fire`.
import { COMMAND_NAMES, DEFAULT_SETTINGS, SHELL_COMMAND_NAMES } from "../bindings/commands";
import { WINDOW_MOVED_EVENT, type ShellBridge, type ShellEvent, type UnlistenFn } from "./index";
import { createFakeData, fakeDataAnswers, type FakeData, type FakeDataConfig } from "./fakeData";

const KNOWN_COMMANDS: ReadonlySet<string> = new Set<string>([...COMMAND_NAMES, ...SHELL_COMMAND_NAMES]);

/** The text a call without a scripted answer rejects with. */
export function unansweredText(cmd: string): string {
  return KNOWN_COMMANDS.has(cmd)
    ? `fake bridge: no answer scripted for ${cmd}`
    : `Command ${cmd} not found`;
}

/** An answer that rejects the call with `error` (the shell rejects with text). */
export interface FakeFailure {
  error: string;
}

export type FakeAnswer = unknown | FakeFailure | ((args: Record<string, unknown>) => unknown);

export interface FakeConfig {
  label?: string;
  /**
   * Command name → answer. Only commands of the core's and the shell's tables may be scripted
   * (anything else throws); a call without an answer rejects.
   */
  answers?: Record<string, FakeAnswer>;
  /** Overrides of the default settings record answered by get_settings. */
  settings?: Record<string, unknown>;
  position?: { x: number; y: number };
  scaleFactor?: number;
  /** Starting rows of the rules, dictionary and history tables. */
  data?: FakeDataConfig;
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge extends ShellBridge {
  calls: FakeCall[];
  /** Events the page emitted. */
  emitted: { event: string; payload: unknown }[];
  position: { x: number; y: number };
  /** What get_recording_state answers; follows fired `recording-state-changed` events. */
  recordingState: string;
  answers: Record<string, FakeAnswer>;
  /** The in-memory tables behind the data commands. */
  data: FakeData;
  /** Deliver an event to the page's listeners, as the core would. */
  fire(event: string, payload?: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  listenerCount(event: string): number;
}

/** The core's own defaults (generated from the settings record). */
export function defaultSettings(): Record<string, unknown> {
  return { ...DEFAULT_SETTINGS };
}

// Settings the record carries as JSON text rather than as the value itself.
const RAW_SETTINGS = new Set(["toggleHotkeyModifiers", "pttHotkeyModifiers", "translationPrompts"]);

/** The record's field of a settings key: snake_case to camelCase, and the one renamed key. */
export function settingsField(key: string): string {
  if (key === "format_enabled") return "outputRulesEnabled";
  return key.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
}

const DEFAULT_BINDINGS: Record<string, { key: string; modifiers: string[] }> = {
  toggle: { key: DEFAULT_SETTINGS.toggleHotkeyKey, modifiers: JSON.parse(DEFAULT_SETTINGS.toggleHotkeyModifiers) },
  ptt: { key: DEFAULT_SETTINGS.pttHotkeyKey, modifiers: JSON.parse(DEFAULT_SETTINGS.pttHotkeyModifiers) },
};

function isFailure(a: unknown): a is FakeFailure {
  return typeof a === "object" && a !== null && "error" in a && Object.keys(a).length === 1;
}

export function createFakeBridge(config: FakeConfig = {}): FakeBridge {
  const listeners = new Map<string, Set<(e: ShellEvent<any>) => void>>();
  const settings = { ...defaultSettings(), ...(config.settings ?? {}) };
  const scale = config.scaleFactor ?? 1;
  const data = createFakeData(config.data);

  const fire = (event: string, payload?: unknown) => {
    if (event === "recording-state-changed") fake.recordingState = String(payload);
    for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
  };

  // Hotkey bindings live in the settings record, as in the core.
  const binding = (id: string) => ({
    key: String(settings[`${id}HotkeyKey`]),
    modifiers: JSON.parse(String(settings[`${id}HotkeyModifiers`])) as string[],
  });
  const bind = (id: string, key: string, modifiers: string[]) => {
    const other = binding(id === "toggle" ? "ptt" : "toggle");
    if (other.key === key && JSON.stringify(other.modifiers) === JSON.stringify(modifiers)) {
      return { success: false, binding: null, error: "このキーの組み合わせは既に使用されています" };
    }
    settings[`${id}HotkeyKey`] = key;
    settings[`${id}HotkeyModifiers`] = JSON.stringify(modifiers);
    return { success: true, binding: binding(id), error: null };
  };

  const fake: FakeBridge = {
    label: config.label ?? "main",
    calls: [],
    emitted: [],
    position: { ...(config.position ?? { x: 100, y: 100 }) },
    recordingState: "idle",
    data,
    answers: {
      ...fakeDataAnswers(data),
      get_settings: () => ({ ...settings }),
      get_recording_state: () => fake.recordingState,
      get_app_version: "1.0.0",
      is_cursor_over_widget_bar: true,
      update_setting: (args: Record<string, unknown>) => {
        const field = settingsField(String(args.key));
        const text = String(args.value);
        settings[field] = RAW_SETTINGS.has(field) ? text : JSON.parse(text);
        return null;
      },
      set_auto_start: (args: Record<string, unknown>) => {
        settings.autoStart = Boolean(args.enabled);
        return null;
      },
      update_tray_language: null,
      rebuild_tray_menu: null,
      get_api_key_exists: false,
      get_gemini_api_key_exists: false,
      list_audio_devices: [],
      get_shortcut_status: { implementation: "cgevent_tap", ptt_supported: true, fallback_reason: null },
      get_hotkey_bindings: () => ({ toggle: binding("toggle"), ptt: binding("ptt") }),
      suspend_hotkey_binding: null,
      resume_hotkey_binding: null,
      change_hotkey_binding: (args: Record<string, unknown>) =>
        bind(String(args.id), String(args.key), args.modifiers as string[]),
      reset_hotkey_binding: (args: Record<string, unknown>) => {
        const d = DEFAULT_BINDINGS[String(args.id)];
        return bind(String(args.id), d.key, d.modifiers);
      },
      "plugin:window|set_size": null,
      "plugin:window|set_ignore_cursor_events": null,
      "plugin:window|start_dragging": null,
      "plugin:opener|open_url": null,
      "plugin:window|outer_position": () => ({ ...fake.position }),
      "plugin:window|scale_factor": () => scale,
      "plugin:window|set_position": (args: Record<string, unknown>) => {
        fake.position = { x: Number(args.x), y: Number(args.y) };
        // The real window manager reports the move asynchronously.
        setTimeout(() => fire(WINDOW_MOVED_EVENT, { ...fake.position }), 0);
        return null;
      },
      ...(config.answers ?? {}),
    },
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      if (!Object.prototype.hasOwnProperty.call(fake.answers, cmd)) return Promise.reject(unansweredText(cmd));
      const a = fake.answers[cmd];
      try {
        const value = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
        if (isFailure(value)) return Promise.reject(value.error);
        return Promise.resolve(value);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      const unlisten: UnlistenFn = () => {
        listeners.get(event)?.delete(handler);
      };
      return Promise.resolve(unlisten);
    },
    emit(event, payload) {
      fake.emitted.push({ event, payload });
      fire(event, payload);
      return Promise.resolve();
    },
    fire,
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  for (const cmd of Object.keys(fake.answers))
    if (!KNOWN_COMMANDS.has(cmd)) throw new Error(`fake bridge: ${cmd} is not a command of the core or the shell`);
  return fake;
}

/** Puts a fake at `window.__OREVANI__` (and `window.__fake` for page tests to drive it). */
export function installFakeBridge(config: FakeConfig = {}): FakeBridge {
  const fake = createFakeBridge(config);
  (window as any).__OREVANI__ = fake;
  (window as any).__fake = fake;
  return fake;
}
