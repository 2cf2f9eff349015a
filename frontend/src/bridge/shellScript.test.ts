// The bridge script the shell injects into every page (src/shell/bridge.js), run against a
// recording message handler: what reaches the shell, and what is refused before it is posted.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

const source = readFileSync(resolve(__dirname, "../../../src/shell/bridge.js"), "utf8")
  .replace("__OREVANI_LABEL__", JSON.stringify("main"))
  .replace("__OREVANI_MAX_MESSAGE_CHARS__", String(64 * 1024 * 1024))
  .replace("__OREVANI_POLLED_COMMANDS__", JSON.stringify(["get_recording_state"]));

interface Posted {
  id: number;
  cmd: string;
  argsJson: string;
  size: number;
}

function install(): { posted: Posted[]; bridge: any } {
  const posted: Posted[] = [];
  const win: any = { webkit: { messageHandlers: { orevani: { postMessage: (m: Posted) => posted.push(m) } } } };
  new Function("window", source)(win);
  return { posted, bridge: win.__OREVANI__ };
}

describe("injected bridge script", () => {
  let rig: ReturnType<typeof install>;
  beforeEach(() => {
    rig = install();
  });

  it("posts the arguments as JSON text with their length and settles on the shell's answer", async () => {
    const call = rig.bridge.invoke("search_history", { query: "絵文字😀", offset: 0, limit: 20 });
    expect(rig.posted).toHaveLength(1);
    const [message] = rig.posted;
    expect(message.cmd).toBe("search_history");
    expect(JSON.parse(message.argsJson)).toEqual({ query: "絵文字😀", offset: 0, limit: 20 });
    expect(message.size).toBe(message.argsJson.length);
    rig.bridge.__reply({ id: message.id, ok: { entries: [], totalCount: 0 } });
    await expect(call).resolves.toEqual({ entries: [], totalCount: 0 });
  });

  it("refuses what JSON cannot carry whole before posting, naming the command", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: Array<[string, unknown, RegExp]> = [
      ["lone high surrogate", { query: "cut \uD83D" }, /lone surrogate/],
      ["lone low surrogate", { query: "\uDE00 cut" }, /lone surrogate/],
      ["cycle", cyclic, /invalid args for command `search_history`: /],
      ["function", { query: () => 1 }, /function/],
      ["bigint", { offset: BigInt(1) }, /bigint/],
    ];
    for (const [label, args, text] of cases) {
      const call = rig.bridge.invoke("search_history", args);
      await expect(call, label).rejects.toMatch(/^invalid args for command `search_history`: /);
      await expect(call, label).rejects.toMatch(text);
    }
    expect(rig.posted).toHaveLength(0);
  });

  it("answers a post the handler refuses with a text instead of leaving the call pending", async () => {
    const win: any = {
      webkit: {
        messageHandlers: {
          orevani: {
            postMessage: () => {
              throw new Error("DataCloneError");
            },
          },
        },
      },
    };
    new Function("window", source)(win);
    await expect(win.__OREVANI__.invoke("get_settings")).rejects.toBe(
      "invalid args for command `get_settings`: DataCloneError",
    );
  });
});
