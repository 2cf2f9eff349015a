import { describe, expect, it } from "vitest";
import { createFakeBridge } from "./fake";

describe("fake bridge", () => {
  it("rejects a call it has no answer for, naming a command the core lacks as not found", async () => {
    const fake = createFakeBridge();
    await expect(fake.invoke("get_model_status")).rejects.toBe("fake bridge: no answer scripted for get_model_status");
    await expect(fake.invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["get_model_status", "no_such_command"]);
  });

  it("refuses to script an answer for a command neither the core nor the shell has", () => {
    expect(() => createFakeBridge({ answers: { get_setings: null } })).toThrow(/get_setings/);
    expect(() => createFakeBridge({ answers: { "plugin:window|hide": null } })).toThrow(/plugin:window\|hide/);
    expect(() => createFakeBridge({ answers: { get_settings: null, "plugin:window|title": "x" } })).not.toThrow();
  });
});
