// The page's one door to the native shell.
//
// The shell injects `window.__OREVANI__` before any page script runs (see `ShellBridge`).
// Everything in the page reaches the core through the functions below; tests install a fake
// object under the same name (./fake.ts).

import type { EventName, EventPayloads, PhysicalPosition, ShellCommandName } from "../bindings/commands";

export type { PhysicalPosition };

/** What a listener receives: listeners read `payload` only. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * The object the shell puts at `window.__OREVANI__`.
 *
 * - `label`: the label of the window this page lives in, "main" or "widget".
 * - `invoke(name, args)`: calls an application command (snake_case name, e.g. "get_settings",
 *   args keyed by the camelCase parameter names) or a shell command ("plugin:<group>|<command>").
 *   Resolves with the command's value (JSON); rejects with the error text (a string), e.g. the
 *   core's message or "Command plugin:window|hide not allowed by ACL".
 * - `listen(event, handler)`: registers `handler` for every event of that name from any source;
 *   resolves with a function that removes it. The handler receives `{ event, payload }`.
 * - `emit(event, payload)`: delivers the event to the listeners of every window (this one too).
 *
 * Shell commands the page uses (all through `invokeShell`, all granted to "main" and "widget").
 * Their names are `ShellCommandName`, generated from the shell's own table, so a name the shell
 * lacks does not type-check. `label` is always the calling window's own label. Positions are
 * physical pixels, sizes logical pixels.
 *
 * | name                                   | args                                   | resolves with        |
 * |----------------------------------------|----------------------------------------|----------------------|
 * | "plugin:window|outer_position"         | { label }                              | { x, y } (integers)  |
 * | "plugin:window|scale_factor"           | { label }                              | number (e.g. 1, 2)   |
 * | "plugin:window|set_size"               | { label, width, height } (logical px)  | null                 |
 * | "plugin:window|set_position"           | { label, x, y } (physical px)          | null                 |
 * | "plugin:window|set_ignore_cursor_events" | { label, ignore: boolean }           | null                 |
 * | "plugin:window|start_dragging"         | { label }                              | null (returns at once; the window manager moves the window) |
 * | "plugin:opener|open_url"               | { url } (http, https, mailto, tel)     | null                 |
 *
 * Window-moved notification: whenever the window's outer position changes (a drag, a
 * set_position, the window manager), the shell delivers the event `WINDOW_MOVED_EVENT`
 * ("orevani://window-moved") to that window only, payload `PhysicalPosition` (physical px).
 *
 * Showing and hiding windows is not a shell command a page may call: the widget asks the core
 * with the application command `set_widget_visible` ({ visible }).
 */
export interface ShellBridge {
  label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<any>;
  listen(event: string, handler: (event: ShellEvent<any>) => void): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export const WINDOW_MOVED_EVENT = "orevani://window-moved" satisfies EventName;

declare global {
  interface Window {
    __OREVANI__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const b = typeof window !== "undefined" ? window.__OREVANI__ : undefined;
  if (!b) throw new Error("Orevani shell bridge is not available");
  return b;
}

/** Calls a command by name; rejects with the command's error text. */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<any> {
  try {
    return bridge().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Calls one of the shell's own commands ("plugin:<group>|<command>"). */
export function invokeShell(cmd: ShellCommandName, args: Record<string, unknown> = {}): Promise<any> {
  return invoke(cmd, args);
}

/**
 * Listens to one of the events the core's table declares (`EventName`, generated); the handler's
 * payload is typed from the same table (`EventPayloads`).
 */
export function listen<E extends EventName>(
  event: E,
  handler: (event: ShellEvent<EventPayloads[E]>) => void,
): Promise<UnlistenFn> {
  try {
    return bridge().listen(event, handler as (e: ShellEvent<any>) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function emit<E extends EventName>(event: E, payload: EventPayloads[E]): Promise<void> {
  try {
    return bridge().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Label of the window this page runs in ("main" when no shell says otherwise). */
export function currentLabel(): string {
  return (typeof window !== "undefined" && window.__OREVANI__?.label) || "main";
}

/** Operations on the current window. */
export const currentWindow = {
  outerPosition(): Promise<PhysicalPosition> {
    return invokeShell("plugin:window|outer_position", { label: currentLabel() });
  },
  scaleFactor(): Promise<number> {
    return invokeShell("plugin:window|scale_factor", { label: currentLabel() });
  },
  setSize(width: number, height: number): Promise<void> {
    return invokeShell("plugin:window|set_size", { label: currentLabel(), width, height });
  },
  setPosition(x: number, y: number): Promise<void> {
    return invokeShell("plugin:window|set_position", { label: currentLabel(), x, y });
  },
  setIgnoreCursorEvents(ignore: boolean): Promise<void> {
    return invokeShell("plugin:window|set_ignore_cursor_events", { label: currentLabel(), ignore });
  },
  startDragging(): Promise<void> {
    return invokeShell("plugin:window|start_dragging", { label: currentLabel() });
  },
  onMoved(handler: (pos: PhysicalPosition) => void): Promise<UnlistenFn> {
    return listen(WINDOW_MOVED_EVENT, (e) => handler(e.payload));
  },
};

/** Opens a link in the user's default browser. */
export function openUrl(url: string): Promise<void> {
  return invokeShell("plugin:opener|open_url", { url });
}
