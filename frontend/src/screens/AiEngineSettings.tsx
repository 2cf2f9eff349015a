import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Divider, PageHeader, SectionDivider, SectionHeading } from "../components/controls";
import {
  hasGeminiKey,
  hasOpenAiKey,
  saveGeminiKey,
  saveOpenAiKey,
  validateGeminiKey,
  validateOpenAiKey,
} from "../lib/api";
import { logger } from "../lib/logger";
import { useSettingsStore } from "../stores/settingsStore";
import { ApiKeyRow, type KeyService } from "./ApiKeyRow";
import { LocalAiSection, useLocalAi } from "./LocalAiSection";
import { FormattingSection, TranscriptionSection, TranslationModelSection } from "./ModelSections";

/** Whether a key is stored: null until the read answers (or when it failed). */
function useKeyFlag(read: () => Promise<boolean>) {
  const [stored, setStored] = useState<boolean | null>(null);
  const alive = useRef(true);
  const reread = useCallback(() => {
    read()
      .then((v) => alive.current && setStored(v))
      .catch((e) => logger.error("Failed to read API key state:", e));
  }, [read]);
  useEffect(() => {
    alive.current = true;
    reread();
    return () => {
      alive.current = false;
    };
  }, [reread]);
  return [stored, reread] as const;
}

export function AiEngineSettings() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const [openAiStored, rereadOpenAi] = useKeyFlag(hasOpenAiKey);
  const [geminiStored, rereadGemini] = useKeyFlag(hasGeminiKey);
  const ai = useLocalAi();

  if (!settings) return null;

  const openAi: KeyService = {
    label: t("transcription.apiKey"),
    placeholder: "sk-proj-...",
    validate: validateOpenAiKey,
    save: saveOpenAiKey,
    validateFailedLog: "API key validation failed:",
    saveFailedLog: "API key save failed:",
  };
  const gemini: KeyService = {
    label: "Gemini API Key",
    placeholder: "AIza...",
    validate: validateGeminiKey,
    save: saveGeminiKey,
    validateFailedLog: "Gemini API key validation failed:",
    saveFailedLog: "Gemini API key save failed:",
  };
  const anyKey = openAiStored === true || geminiStored === true;

  return (
    <>
      <PageHeader title={t("aiEngine.title")} subtitle={t("aiEngine.subtitle")} />
      <SectionDivider />
      <div data-testid="key-section" className="flex flex-col gap-3">
        <SectionHeading>{t("aiEngine.apiKeySection")}</SectionHeading>
        <div className="flex flex-col">
          <div data-testid="openai-key">
            <ApiKeyRow service={openAi} stored={openAiStored} onSaved={rereadOpenAi} />
          </div>
          <Divider />
          <div data-testid="gemini-key">
            <ApiKeyRow service={gemini} stored={geminiStored} onSaved={rereadGemini} />
          </div>
        </div>
      </div>
      <SectionDivider />
      <div data-testid="local-ai-section" className="flex flex-col gap-3">
        <SectionHeading>{t("aiEngine.localAiSection")}</SectionHeading>
        <LocalAiSection ai={ai} settings={settings} />
      </div>
      <SectionDivider />
      <div data-testid="transcription-section">
        <TranscriptionSection settings={settings} openAiKey={openAiStored === true} />
      </div>
      <SectionDivider />
      <FormattingSection settings={settings} anyKey={anyKey} ai={ai} />
      <SectionDivider />
      <TranslationModelSection settings={settings} anyKey={anyKey} ai={ai} />
    </>
  );
}
