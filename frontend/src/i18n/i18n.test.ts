import { expect, it } from "vitest";
import i18n from "./index";
import { ja } from "./ja";
import { en } from "./en";

function keys(o: object, prefix = ""): string[] {
  return Object.entries(o).flatMap(([k, v]) =>
    typeof v === "string" ? [`${prefix}${k}`] : keys(v as object, `${prefix}${k}.`),
  );
}

it("has the same keys and placeholders in both languages", () => {
  expect(keys(en)).toEqual(keys(ja));
  const placeholders = (s: string) => (s.match(/{{\w+}}/g) ?? []).sort();
  for (const k of keys(ja)) {
    expect(placeholders(i18n.getFixedT("en")(k)), k).toEqual(placeholders(i18n.getFixedT("ja")(k)));
  }
});

it("inserts values as they are (React escapes what it renders)", () => {
  const t = i18n.getFixedT("en");
  expect(t("common.settingsLoadFailed", { error: `disk/full <a> & "b" 'c'` })).toBe(
    `Failed to load settings: disk/full <a> & "b" 'c'`,
  );
});

it("falls back to English, then to the key", () => {
  const t = i18n.getFixedT("fr");
  expect(t("common.loading")).toBe("Loading...");
  expect(t("sidebar.nowhere")).toBe("sidebar.nowhere");
});

it("keeps the document language equal to the display language", async () => {
  await i18n.changeLanguage("ja");
  expect(document.documentElement.lang).toBe("ja");
  await i18n.changeLanguage("en");
  expect(document.documentElement.lang).toBe("en");
});
