import { expect, it } from "vitest";
import type { CategoryOverrides } from "../bindings/commands";
import { categoryIconKey, categoryTags, modelSummary, promptRules, translationSummary } from "./categories";

const TEXTS = { common: "Default", translationOff: "Translation OFF", translationOn: "Translation ON", offlineSuffix: "(offline)" };
const overrides = (o: Partial<CategoryOverrides>): CategoryOverrides => ({
  transcriptionMode: null,
  onlineModel: null,
  offlineModel: null,
  translationEnabled: null,
  translationMode: null,
  onlineTranslationModel: null,
  offlineTranslationModel: null,
  outputLanguage: null,
  icon: null,
  ...o,
});

it.each([
  ["code", null, "code"],
  ["browser", null, "globe"],
  ["3f0c2a9e-uuid", null, "layers"],
  ["3f0c2a9e-uuid", overrides({ icon: "video" }), "video"],
  ["email", overrides({ icon: "penTool" }), "penTool"],
  ["email", overrides({ icon: "" }), "mail"],
  ["email", overrides({ icon: "rocket" }), "layers"],
])("icon of %s with %j is %s", (id, o, key) => {
  expect(categoryIconKey(id, o)).toBe(key);
});

it.each([
  ["no overrides", null, "Default", false],
  ["no mode", overrides({ onlineModel: "whisper-1" }), "Default", false],
  ["offline with a model", overrides({ transcriptionMode: "offline", offlineModel: "whisper-small" }), "whisper-small (offline)", true],
  ["offline without a model", overrides({ transcriptionMode: "offline", onlineModel: "whisper-1" }), "Default", false],
  ["online", overrides({ transcriptionMode: "online", onlineModel: "whisper-1", offlineModel: "whisper-small" }), "whisper-1", true],
])("model chip: %s", (_, o, value, override) => {
  expect(modelSummary(o, TEXTS)).toEqual({ value, override });
});

it.each([
  ["no overrides", null, "Default", false],
  ["not set", overrides({ outputLanguage: "en" }), "Default", false],
  ["off", overrides({ translationEnabled: false, outputLanguage: "en" }), "Translation OFF", true],
  ["on, nothing else", overrides({ translationEnabled: true }), "Translation ON", true],
  ["on, language and online model",
    overrides({ translationEnabled: true, outputLanguage: "en", translationMode: "online", onlineTranslationModel: "gpt-4.1-mini" }),
    "en / gpt-4.1-mini", true],
  ["on, offline model only",
    overrides({ translationEnabled: true, translationMode: "offline", offlineTranslationModel: "translategemma", onlineTranslationModel: "gpt-4.1-nano" }),
    "translategemma (offline)", true],
  ["on, no mode takes the online model", overrides({ translationEnabled: true, onlineTranslationModel: "gpt-4.1-nano" }), "gpt-4.1-nano", true],
])("translation chip: %s", (_, o, value, override) => {
  expect(translationSummary(o, TEXTS)).toEqual({ value, override });
});

it("shows four tags, process names first, and counts the rest", () => {
  expect(categoryTags({ processPatterns: ["a", "b", "c"], browserKeywords: ["d", "e", "f"] })).toEqual({
    shown: ["a", "b", "c", "d"],
    more: 2,
  });
  expect(categoryTags({ processPatterns: [], browserKeywords: ["gmail"] })).toEqual({ shown: ["gmail"], more: 0 });
});

it("counts the lines of a rules text that are not blank, keeping them as written", () => {
  expect(promptRules("x\n  \ny")).toEqual(["x", "y"]);
  expect(promptRules(" keep spaces \n")).toEqual([" keep spaces "]);
  expect(promptRules("")).toEqual([]);
});
