// Shared by the format categories list and the category editor: icons, summaries, rule lines.
import type { ComponentType } from "react";
import {
  Briefcase,
  Code,
  FileText,
  Globe,
  Headphones,
  Image,
  Layers,
  Mail,
  MessageSquare,
  MonitorSmartphone,
  PenTool,
  ShoppingCart,
  StickyNote,
  Video,
} from "lucide-react";
import type { CategoryOverrides, FormatCategory } from "../bindings/commands";

type Glyph = ComponentType<{ size?: number; className?: string }>;

/** The icons a category can carry, in the order the editor offers them. */
export const CATEGORY_ICONS: { key: string; glyph: Glyph }[] = [
  { key: "mail", glyph: Mail },
  { key: "chat", glyph: MessageSquare },
  { key: "code", glyph: Code },
  { key: "notes", glyph: StickyNote },
  { key: "globe", glyph: Globe },
  { key: "layers", glyph: Layers },
  { key: "briefcase", glyph: Briefcase },
  { key: "fileText", glyph: FileText },
  { key: "headphones", glyph: Headphones },
  { key: "image", glyph: Image },
  { key: "monitor", glyph: MonitorSmartphone },
  { key: "penTool", glyph: PenTool },
  { key: "shoppingCart", glyph: ShoppingCart },
  { key: "video", glyph: Video },
];

export const DEFAULT_CATEGORY_ICONS: Record<string, string> = {
  email: "mail",
  chat: "chat",
  code: "code",
  notes: "notes",
  browser: "globe",
};

/** The icon key shown for a category; keys this table does not know show as "layers". */
export function categoryIconKey(id: string, overrides: CategoryOverrides | null): string {
  const key = (overrides?.icon || DEFAULT_CATEGORY_ICONS[id]) ?? "layers";
  return CATEGORY_ICONS.some((i) => i.key === key) ? key : "layers";
}

export function categoryIcon(id: string, overrides: CategoryOverrides | null): Glyph {
  const key = categoryIconKey(id, overrides);
  return CATEGORY_ICONS.find((i) => i.key === key)!.glyph;
}

/** The rules of a rules text: one per line, blank lines left out, the others as they are. */
export function promptRules(formatPrompt: string): string[] {
  return formatPrompt.split("\n").filter((line) => line.trim() !== "");
}

/** The texts of the `appCategory.summary` group that a chip may show. */
export interface SummaryTexts {
  common: string;
  translationOff: string;
  translationOn: string;
  offlineSuffix: string;
}

export interface Summary {
  value: string;
  /** Drawn in the primary colours: the value comes from the category, not the common settings. */
  override: boolean;
}

const withMode = (model: string, offline: boolean, texts: SummaryTexts) =>
  offline ? `${model} ${texts.offlineSuffix}` : model;

export function modelSummary(o: CategoryOverrides | null, texts: SummaryTexts): Summary {
  const common = { value: texts.common, override: false };
  if (!o?.transcriptionMode) return common;
  const offline = o.transcriptionMode === "offline";
  const model = offline ? o.offlineModel : o.onlineModel;
  return model ? { value: withMode(model, offline, texts), override: true } : common;
}

export function translationSummary(o: CategoryOverrides | null, texts: SummaryTexts): Summary {
  if (o?.translationEnabled == null) return { value: texts.common, override: false };
  if (!o.translationEnabled) return { value: texts.translationOff, override: true };
  const offline = o.translationMode === "offline";
  const model = offline ? o.offlineTranslationModel : o.onlineTranslationModel;
  const parts = [o.outputLanguage, model && withMode(model, offline, texts)].filter((p): p is string => !!p);
  return { value: parts.length ? parts.join(" / ") : texts.translationOn, override: true };
}

/** Tags of a card: the first four of the process names then keywords, and how many more. */
export function categoryTags(c: Pick<FormatCategory, "processPatterns" | "browserKeywords">): {
  shown: string[];
  more: number;
} {
  const all = [...c.processPatterns, ...c.browserKeywords];
  return { shown: all.slice(0, 4), more: Math.max(0, all.length - 4) };
}
