import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, Download, Info, Trash2, X } from "lucide-react";
import { DEFAULT_SETTINGS, type GpuInfo, type ModelDownloadProgress, type ModelInfo, type Settings } from "../bindings/commands";
import { Button, Divider, SectionHeading, SegmentedControl, Select, SettingRow } from "../components/controls";
import { cancelModelDownload, deleteModel, detectGpu, downloadModel, listModels } from "../lib/api";
import { logger } from "../lib/logger";
import { useEvent } from "../lib/useEvent";
import { useSettingsStore } from "../stores/settingsStore";
import { OUTPUT_LANGUAGES } from "./TranslationSettings";
import { offlineFormattingModelOf, offlineTranslationModelOf, outputRulesModeOf, type LocalAi } from "./LocalAiSection";

export const ONLINE_TRANSCRIPTION_MODELS = ["gpt-4o-mini-transcribe", "gpt-4o-transcribe", "whisper-1"];
export const ONLINE_TEXT_MODELS = ["gpt-4.1-nano", "gpt-4.1-mini", "gemini-2.5-flash-lite", "gemini-2.5-flash"];
export const OFFLINE_TRANSLATION_MODELS = ["translategemma", "translategemma:12b", "translategemma:27b"];

const SPEED_LABELS: Record<string, string> = {
  "whisper-tiny": "transcription.speedFastest",
  "whisper-base": "transcription.speedFast",
  "whisper-small": "transcription.speedBalanced",
  "whisper-medium": "transcription.speedAccurate",
  "whisper-large-v3-turbo": "transcription.speedFastAccurate",
  "whisper-large-v3": "transcription.speedMostAccurate",
  "kotoba-whisper-v2": "transcription.speedJapaneseOptimized",
  "sensevoice-small": "transcription.speedUltraFast",
};

export function sizeLabel(sizeMb: number): string {
  return sizeMb >= 1000 ? `~${(sizeMb / 1000).toFixed(1)} GB` : `~${sizeMb} MB`;
}

export function recommendedModel(language: string): string {
  return language === "ja" ? "kotoba-whisper-v2" : DEFAULT_SETTINGS.offlineModel;
}

const options = (values: string[]) => values.map((v) => ({ value: v, label: v }));

/** The speech model list, the download progress and the GPU info, kept in step with the core's events. */
function useSpeechModels() {
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [progress, setProgress] = useState<Record<string, ModelDownloadProgress>>({});
  const [gpu, setGpu] = useState<GpuInfo | null>(null);
  const alive = useRef(true);

  const reload = useCallback(async () => {
    try {
      const list = await listModels();
      if (alive.current) setModels(list);
    } catch (e) {
      logger.error("Failed to load models:", e);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void reload();
    detectGpu()
      .then((g) => alive.current && setGpu(g))
      .catch((e) => logger.error("Failed to detect GPU:", e));
    return () => {
      alive.current = false;
    };
  }, [reload]);

  useEvent("model-download-progress", (p) =>
    setProgress((m) => ({ ...m, [p.modelId]: p })),
  );
  useEvent("model-download-complete", async (id) => {
    // The first model on disk becomes the chosen one when the chosen one is not there.
    const chosen = useSettingsStore.getState().settings?.offlineModel;
    if (!models.some((m) => m.isDownloaded && m.id === chosen)) await updateSetting("offline_model", id);
    await reload();
    setProgress({});
  });
  useEvent("model-download-cancelled", async () => {
    await reload();
    setProgress({});
  });
  useEvent("model-deleted", () => void reload());

  const download = (id: string) => {
    downloadModel(id).catch(async (e) => {
      logger.error("Model download failed:", e);
      await reload();
      setProgress(({ [id]: _, ...rest }) => rest);
    });
  };

  const remove = async (id: string) => {
    try {
      await deleteModel(id);
      if (id === useSettingsStore.getState().settings?.offlineModel) {
        // A deleted chosen model falls back to the core's default.
        await updateSetting("offline_model", DEFAULT_SETTINGS.offlineModel);
      }
    } catch (e) {
      logger.error("Model delete failed:", e);
    }
    await reload();
  };

  const cancel = () => {
    cancelModelDownload().catch((e) => logger.error("Model download cancel failed:", e));
  };

  return { models, progress, gpu, download, remove, cancel };
}

function Hint(props: { children: ReactNode; testId?: string }) {
  return (
    <p data-testid={props.testId} className="text-[12px] text-text-muted">
      {props.children}
    </p>
  );
}

function GpuLine({ gpu }: { gpu: GpuInfo | null }) {
  const { t } = useTranslation();
  let text;
  if (!gpu) text = t("transcription.gpuDetectionFailed");
  else if (!gpu.available) text = t("transcription.cpuOnly");
  else text = `GPU: ${gpu.name ?? "Available"}${gpu.vramMb != null ? ` (${gpu.vramMb} MB)` : ""}`;
  return <Hint testId="gpu-line">{text}</Hint>;
}

function ModelRow(props: {
  model: ModelInfo;
  chosen: boolean;
  badge: string | null;
  downloading: boolean;
  anyDownloading: boolean;
  progress: ModelDownloadProgress | undefined;
  onChoose: () => void;
  onDownload: () => void;
  onCancel: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  const { model } = props;
  const speed = SPEED_LABELS[model.id];
  return (
    <div data-testid="model-row" data-model-id={model.id} className="flex items-center gap-3 border-t border-border-light px-4 py-3 first:border-t-0">
      <button
        type="button"
        role="radio"
        aria-checked={props.chosen}
        aria-label={model.name}
        disabled={!model.isDownloaded}
        onClick={props.onChoose}
        className={`flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-full border disabled:cursor-not-allowed disabled:opacity-40 ${
          props.chosen ? "border-primary" : "border-border"
        }`}
      >
        {props.chosen && <span className="h-[10px] w-[10px] rounded-full bg-primary" />}
      </button>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex items-center gap-2 text-[14px] text-text-primary">
          <span>{model.name}</span>
          {props.badge && (
            <span data-testid="model-badge" className="rounded bg-primary-light px-1.5 py-0.5 text-[11px] font-semibold text-primary">
              {props.badge}
            </span>
          )}
        </div>
        <div data-testid="model-detail" className="text-[12px] text-text-secondary">
          {sizeLabel(model.sizeMb)} · {speed ? t(speed) : ""}
        </div>
        {props.chosen && !model.isDownloaded && !props.downloading && (
          <div className="text-[12px] text-warning">{t("transcription.selectedModelNotDownloaded")}</div>
        )}
        {props.downloading && props.progress && (
          <div className="flex items-center gap-2">
            <div className="h-1 flex-1 overflow-hidden rounded-full bg-bg-surface">
              <div
                data-testid="model-bar"
                className="h-full rounded-full bg-primary"
                style={{ width: `${Math.min(100, Math.max(0, props.progress.percentage))}%` }}
              />
            </div>
            <span data-testid="model-percent" className="text-[12px] text-text-secondary">
              {props.progress.percentage.toFixed(0)}%
            </span>
          </div>
        )}
      </div>
      {props.downloading ? (
        <button
          type="button"
          aria-label={t("common.cancel")}
          title={t("common.cancel")}
          onClick={props.onCancel}
          className="rounded p-1.5 text-text-muted hover:bg-bg-hover hover:text-text-primary"
        >
          <X size={16} />
        </button>
      ) : model.isDownloaded ? (
        <button
          type="button"
          aria-label={t("common.delete")}
          title={t("common.delete")}
          onClick={props.onDelete}
          className="rounded p-1.5 text-text-muted hover:bg-red-50 hover:text-error"
        >
          <Trash2 size={16} />
        </button>
      ) : (
        <Button className="h-8 px-3 text-[13px]" disabled={props.anyDownloading} onClick={props.onDownload}>
          {t("transcription.download")}
        </Button>
      )}
    </div>
  );
}

/** The model select of an online mode: usable only once a key is stored, with a hint until then. */
function OnlineModelRow(props: {
  label: string;
  value: string;
  models: string[];
  hasKey: boolean;
  onChange: (value: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-1 py-1">
      <SettingRow label={props.label}>
        <Select value={props.value} options={options(props.models)} disabled={!props.hasKey} onChange={props.onChange} />
      </SettingRow>
      {!props.hasKey && <Hint testId="api-key-hint">{t("aiEngine.apiKeyRequiredHint")}</Hint>}
    </div>
  );
}

/** Section 3: recognition language, online or offline transcription, and the offline speech models. */
export function TranscriptionSection(props: { settings: Settings; openAiKey: boolean }) {
  const { t } = useTranslation();
  const { settings } = props;
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const { models, progress, gpu, download, remove, cancel } = useSpeechModels();

  const downloading = (m: ModelInfo) => m.isDownloading || m.id in progress;
  const anyDownloading = models.some(downloading);
  const recommended = recommendedModel(settings.transcriptionLanguage);
  const badge = settings.transcriptionLanguage === "ja" ? t("transcription.recommendedJa") : t("transcription.recommended");

  return (
    <div className="flex flex-col gap-3">
      <SectionHeading>{t("aiEngine.transcriptionModel")}</SectionHeading>
      <div className="flex flex-col">
        <SettingRow label={t("transcription.recognitionLanguage")}>
          <Select
            value={settings.transcriptionLanguage}
            options={OUTPUT_LANGUAGES.map((code) => ({ value: code, label: t(`language.${code}`) }))}
            onChange={(v) => void updateSetting("transcription_language", v)}
          />
        </SettingRow>
        <Divider />
        <SettingRow label="">
          <SegmentedControl
            value={settings.transcriptionMode}
            options={[
              { value: "online", label: t("transcription.online") },
              { value: "offline", label: t("transcription.offline") },
            ]}
            onChange={(v) => void updateSetting("transcription_mode", v)}
          />
        </SettingRow>
        <Divider />
        {settings.transcriptionMode === "online" ? (
          <OnlineModelRow
            label={t("transcription.onlineModel")}
            value={settings.onlineModel}
            models={ONLINE_TRANSCRIPTION_MODELS}
            hasKey={props.openAiKey}
            onChange={(v) => void updateSetting("online_model", v)}
          />
        ) : (
          <div className="flex flex-col gap-3 py-2">
            <GpuLine gpu={gpu} />
            {!models.some((m) => m.isDownloaded) && !anyDownloading && (
              <div
                data-testid="recommendation"
                className="flex items-center gap-3 rounded-lg border border-border bg-bg-surface px-4 py-3 text-[13px] text-warning"
              >
                <AlertTriangle size={16} className="shrink-0" />
                <span className="flex-1">{t("transcription.noModelWarning")}</span>
                <Button
                  variant="primary"
                  className="h-8 px-3 text-[13px]"
                  icon={<Download size={14} />}
                  onClick={() => download(recommended)}
                >
                  {t("transcription.downloadRecommended")}
                </Button>
              </div>
            )}
            <div data-testid="model-list" className="overflow-hidden rounded-lg border border-border">
              {models.map((m) => (
                <ModelRow
                  key={m.id}
                  model={m}
                  chosen={m.id === settings.offlineModel}
                  badge={m.id === recommended ? badge : null}
                  downloading={downloading(m)}
                  anyDownloading={anyDownloading}
                  progress={progress[m.id]}
                  onChoose={() => void updateSetting("offline_model", m.id)}
                  onDownload={() => download(m.id)}
                  onCancel={cancel}
                  onDelete={() => void remove(m.id)}
                />
              ))}
            </div>
            <Hint>{t("transcription.offlineNote")}</Hint>
          </div>
        )}
      </div>
    </div>
  );
}

/** The hints of an offline section while the local server is missing or still starting. */
function ServerHints({ ai }: { ai: LocalAi }) {
  const { t } = useTranslation();
  if (!ai.status) return null;
  if (!ai.status.binaryInstalled) {
    return (
      <div
        data-testid="server-required"
        className="flex items-center gap-2 rounded-lg bg-primary-light px-4 py-3 text-[13px] text-primary"
      >
        <Info size={16} className="shrink-0" />
        <span>{t("aiEngine.ollamaRequiredHint")}</span>
      </div>
    );
  }
  if (!ai.status.serverRunning) return <Hint testId="server-starting">{t("aiEngine.ollamaStartingHint")}</Hint>;
  return null;
}

function PullButton({ ai, name }: { ai: LocalAi; name?: string }) {
  const { t } = useTranslation();
  return (
    <Button
      variant="primary"
      className="h-8 px-3 text-[13px]"
      icon={<Download size={14} />}
      disabled={ai.busy}
      onClick={() => void ai.pullLocalModel(name)}
    >
      {t("translation.pullModelButton")}
    </Button>
  );
}

function ModeRow(props: { value: string; prefix: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  return (
    <SettingRow label="">
      <SegmentedControl
        value={props.value}
        options={[
          { value: "online", label: t(`${props.prefix}.online`) },
          { value: "offline", label: t(`${props.prefix}.offline`) },
        ]}
        onChange={props.onChange}
      />
    </SettingRow>
  );
}

/** Section 4: the text-formatting model, online or in the local server. */
export function FormattingSection(props: { settings: Settings; anyKey: boolean; ai: LocalAi }) {
  const { t } = useTranslation();
  const { settings, ai } = props;
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const mode = outputRulesModeOf(settings);
  const name = offlineFormattingModelOf(settings);
  return (
    <div data-testid="formatting-section" className="flex flex-col gap-3">
      <SectionHeading>{t("aiEngine.formattingModel")}</SectionHeading>
      <div className="flex flex-col">
        <ModeRow value={mode} prefix="transcription" onChange={(v) => void updateSetting("output_rules_mode", v)} />
        <Divider />
        {mode === "online" ? (
          <OnlineModelRow
            label={t("aiEngine.onlineFormatModel")}
            value={settings.outputRulesModel}
            models={ONLINE_TEXT_MODELS}
            hasKey={props.anyKey}
            onChange={(v) => void updateSetting("output_rules_model", v)}
          />
        ) : (
          <div className="flex flex-col gap-2 py-1">
            <ServerHints ai={ai} />
            <SettingRow label={t("aiEngine.offlineFormatModel")}>
              <span data-testid="offline-format-model" className="text-[14px] text-text-secondary">
                {name}
              </span>
            </SettingRow>
            {ai.status?.serverRunning && !ai.status.formattingModelAvailable && (
              <SettingRow label={t("aiEngine.pullFormatModel")}>
                <PullButton ai={ai} name={name} />
              </SettingRow>
            )}
            <Hint>{t("aiEngine.offlineFormatNote")}</Hint>
          </div>
        )}
      </div>
    </div>
  );
}

/** Section 5: the translation model, online or in the local server. */
export function TranslationModelSection(props: { settings: Settings; anyKey: boolean; ai: LocalAi }) {
  const { t } = useTranslation();
  const { settings, ai } = props;
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const mode = settings.translationMode;
  return (
    <div data-testid="translation-section" className="flex flex-col gap-3">
      <SectionHeading>{t("aiEngine.translationModel")}</SectionHeading>
      <div className="flex flex-col">
        <ModeRow value={mode} prefix="translation" onChange={(v) => void updateSetting("translation_mode", v)} />
        <Divider />
        {mode === "online" && (
          <OnlineModelRow
            label={t("translation.onlineModel")}
            value={settings.onlineTranslationModel}
            models={ONLINE_TEXT_MODELS}
            hasKey={props.anyKey}
            onChange={(v) => void updateSetting("online_translation_model", v)}
          />
        )}
        {mode === "offline" && (
          <div className="flex flex-col gap-2 py-1">
            <ServerHints ai={ai} />
            <SettingRow label={t("translation.offlineModel")}>
              <Select
                value={offlineTranslationModelOf(settings)}
                options={options(OFFLINE_TRANSLATION_MODELS)}
                onChange={(v) => void updateSetting("offline_translation_model", v)}
              />
            </SettingRow>
            {ai.status?.serverRunning && !ai.status.modelAvailable && (
              <SettingRow label={t("translation.pullModel")}>
                <PullButton ai={ai} />
              </SettingRow>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
