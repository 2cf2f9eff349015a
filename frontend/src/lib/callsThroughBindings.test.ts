import { describe, expect, it } from "vitest";

// Every page source except the tests, as text.
const sources = import.meta.glob(["/src/**/*.{ts,tsx}", "!/src/**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

// The bridge and the bindings generated from the core's tables are the only callers by name.
const DOORS = ["/src/bridge/", "/src/bindings/"];

/** Lines that call a command by name or bring the by-name call in. */
function rawInvokes(text: string): string[] {
  return text
    .split("\n")
    .filter((line) => /(^|[^\w$])invoke\s*(<[^>]*>)?\s*\(/.test(line) || /\bimport\b[^;]*\{[^}]*\binvoke\b[^}]*\}/.test(line));
}

describe("the page reaches the core through the generated bindings", () => {
  it("finds the page's sources", () => {
    expect(Object.keys(sources)).toContain("/src/lib/api.ts");
    expect(Object.keys(sources)).toContain("/src/components/UpdateBanner.tsx");
    expect(Object.keys(sources)).not.toContain("/src/lib/useEvent.test.tsx");
  });

  it("has no call by name outside the bridge", () => {
    const found = Object.entries(sources)
      .filter(([path]) => !DOORS.some((d) => path.startsWith(d)))
      .flatMap(([path, text]) => rawInvokes(text).map((line) => `${path}: ${line.trim()}`));
    expect(found).toEqual([]);
  });

  it.each([
    ['await invoke("apply_update", {});', true],
    ['return invoke<OllamaStatus>("ollama_get_status");', true],
    ['window.__OREVANI__!.invoke("get_settings")', true],
    ['import { emit, invoke } from "../bridge";', true],
    ['return invokeShell("plugin:window|set_size", { label });', false],
    ["const r = await commands.applyUpdate();", false],
    ["// the core is invoked through commands", false],
  ])("%s", (line, raw) => {
    expect(rawInvokes(line).length > 0).toBe(raw);
  });
});
