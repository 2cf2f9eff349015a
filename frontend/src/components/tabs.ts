import type { ComponentType } from "react";
import { BookOpen, Clock, Cpu, Languages, Layers, ListChecks, Mic, Settings } from "lucide-react";
import { AiEngineSettings } from "../screens/AiEngineSettings";
import { AppCategorySettings } from "../screens/AppCategorySettings";
import { GeneralSettings } from "../screens/GeneralSettings";
import { AudioSettings } from "../screens/AudioSettings";
import { TranslationSettings } from "../screens/TranslationSettings";
import { DictionarySettings } from "../screens/DictionarySettings";
import { HistoryView } from "../screens/HistoryView";
import { OutputRulesSettings } from "../screens/OutputRulesSettings";

export interface TabInfo {
  id: string;
  i18nKey: string;
  icon: ComponentType<{ size?: number }>;
}

export const tabs: TabInfo[] = [
  { id: "general", i18nKey: "sidebar.general", icon: Settings },
  { id: "aiEngine", i18nKey: "sidebar.aiEngine", icon: Cpu },
  { id: "audio", i18nKey: "sidebar.audioInput", icon: Mic },
  { id: "translation", i18nKey: "sidebar.translation", icon: Languages },
  { id: "outputRules", i18nKey: "sidebar.outputRules", icon: ListChecks },
  { id: "appCategory", i18nKey: "sidebar.appCategory", icon: Layers },
  { id: "dictionary", i18nKey: "sidebar.dictionary", icon: BookOpen },
  { id: "history", i18nKey: "sidebar.history", icon: Clock },
];

/** Screen of each tab; a tab without one shows the placeholder page. */
export const screens: Partial<Record<string, ComponentType>> = {
  general: GeneralSettings,
  aiEngine: AiEngineSettings,
  audio: AudioSettings,
  translation: TranslationSettings,
  outputRules: OutputRulesSettings,
  appCategory: AppCategorySettings,
  dictionary: DictionarySettings,
  history: HistoryView,
};
