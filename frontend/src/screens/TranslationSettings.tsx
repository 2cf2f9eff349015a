import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Plus, Trash2 } from "lucide-react";
import { commands } from "../bindings/commands";
import { logger } from "../lib/logger";
import { useSettingsStore } from "../stores/settingsStore";
import { Button, Divider, PageHeader, SectionDivider, Select, SettingRow, Switch, TextInput } from "../components/controls";
import { useSubmitOnEnter } from "../components/submitOnEnter";
import { StatusBox } from "./StatusBox";

export const OUTPUT_LANGUAGES = ["ja", "en", "zh", "ko", "fr", "it", "de", "es", "pt"];

/** The stored rule list; anything but a JSON array of texts counts as no rules. */
export function parseRules(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.map(String) : [];
  } catch {
    return [];
  }
}

export function TranslationSettings() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const [input, setInput] = useState("");
  const [hasOpenAiKey, setHasOpenAiKey] = useState(true);
  const [hasGeminiKey, setHasGeminiKey] = useState(true);

  useEffect(() => {
    let alive = true;
    commands
      .getApiKeyExists()
      .then((v) => alive && setHasOpenAiKey(v))
      .catch((e) => logger.error("Failed to read API key state:", e));
    commands
      .getGeminiApiKeyExists()
      .then((v) => alive && setHasGeminiKey(v))
      .catch((e) => logger.error("Failed to read API key state:", e));
    return () => {
      alive = false;
    };
  }, []);

  const rules = settings ? parseRules(settings.translationPrompts) : [];
  const add = async () => {
    const rule = input.trim();
    if (!rule) return;
    // A failed write keeps the typed rule, so nothing the user wrote is lost.
    if (await updateSetting("translation_prompts", [...rules, rule])) setInput("");
  };
  const enter = useSubmitOnEnter(() => void add());

  if (!settings) return null;

  const enabled = settings.translationEnabled;
  let status;
  if (!enabled) {
    status = <StatusBox text={t("translation.statusDisabled")} />;
  } else if (settings.translationMode === "offline") {
    status = <StatusBox text={t("translation.statusOffline", { model: settings.offlineTranslationModel })} />;
  } else if (settings.onlineTranslationModel.startsWith("gemini") ? hasGeminiKey : hasOpenAiKey) {
    status = <StatusBox text={t("translation.statusOnline", { model: settings.onlineTranslationModel })} />;
  } else {
    status = <StatusBox warning text={t("translation.statusNoApiKey")} />;
  }

  return (
    <>
      <PageHeader title={t("translation.title")} subtitle={t("translation.subtitle")} />
      {status}
      <SectionDivider />
      <div className="flex flex-col">
        <SettingRow label={t("translation.enabled")}>
          <Switch checked={enabled} onChange={(v) => void updateSetting("translation_enabled", v)} />
        </SettingRow>
        <Divider />
        <div
          data-testid="translation-body"
          aria-disabled={!enabled || undefined}
          className={`flex flex-col gap-8 pt-2 ${enabled ? "" : "pointer-events-none opacity-50"}`}
          inert={!enabled || undefined}
        >
          <SettingRow label={t("translation.outputLanguage")}>
            <Select
              value={settings.outputLanguage}
              options={OUTPUT_LANGUAGES.map((code) => ({ value: code, label: t(`language.${code}`) }))}
              onChange={(v) => void updateSetting("output_language", v)}
            />
          </SettingRow>
          <SectionDivider />
          <div className="flex flex-col gap-3">
            <div className="flex items-center justify-between">
              <span className="text-[14px] font-semibold text-text-primary">{t("translation.translationPrompts")}</span>
              <span data-testid="rule-count" className="text-[13px] text-text-tertiary">
                {t("translation.promptCount", { count: rules.length })}
              </span>
            </div>
            <div className="flex gap-2">
              <TextInput
                value={input}
                placeholder={t("translation.promptPlaceholder")}
                onChange={(e) => setInput(e.target.value)}
                {...enter}
              />
              <Button variant="primary" icon={<Plus size={14} />} disabled={!input.trim()} onClick={() => void add()}>
                {t("translation.addPrompt")}
              </Button>
            </div>
            {rules.length === 0 ? (
              <div className="flex h-24 items-center justify-center text-[13px] text-text-tertiary">
                {t("translation.noPrompts")}
              </div>
            ) : (
              <div className="overflow-hidden rounded-lg border border-border" data-testid="rule-table">
                <div className="bg-bg-surface px-4 py-2 text-[12px] font-semibold text-text-secondary">
                  {t("translation.ruleHeader")}
                </div>
                {rules.map((rule, i) => (
                  <div
                    key={i}
                    data-testid="rule-row"
                    className="group flex h-11 items-center gap-2 border-t border-border-light px-4 text-[14px] text-text-primary"
                  >
                    <span className="min-w-0 flex-1 truncate">{rule}</span>
                    <button
                      type="button"
                      aria-label={t("common.delete")}
                      onClick={() => void updateSetting("translation_prompts", rules.filter((_, j) => j !== i))}
                      className="rounded p-1 text-text-muted opacity-0 transition-opacity hover:bg-red-50 hover:text-error focus-visible:opacity-100 group-hover:opacity-100"
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
    </>
  );
}
