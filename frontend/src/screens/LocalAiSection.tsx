import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Download } from "lucide-react";
import { DEFAULT_SETTINGS, type OllamaProgress, type OllamaStatus, type Settings } from "../bindings/commands";
import { Button, Divider, SettingRow } from "../components/controls";
import { ollamaCancelOperation, ollamaDownloadBinary, ollamaGetStatus, ollamaPullModel } from "../lib/api";
import { logger } from "../lib/logger";
import { useEvent } from "../lib/useEvent";
import { useSettingsStore } from "../stores/settingsStore";

/** After a write of these keys the core starts or stops the server in the background. */
export const STATUS_REFRESH_DELAY_MS = 11_000;

export const offlineTranslationModelOf = (s: Settings) =>
  s.offlineTranslationModel || DEFAULT_SETTINGS.offlineTranslationModel;
export const offlineFormattingModelOf = (s: Settings) =>
  s.offlineOutputRulesModel || DEFAULT_SETTINGS.offlineOutputRulesModel;
export const outputRulesModeOf = (s: Settings) => s.outputRulesMode || DEFAULT_SETTINGS.outputRulesMode;

export interface LocalAi {
  status: OllamaStatus | null;
  busy: boolean;
  progress: OllamaProgress | null;
  downloadLocalAi: () => Promise<void>;
  pullLocalModel: (name?: string) => Promise<void>;
  cancel: () => Promise<void>;
}

/** The local server's status, busy state and actions, shared by the sections of the AI engine screen. */
export function useLocalAi(): LocalAi {
  const settings = useSettingsStore((s) => s.settings);
  const [status, setStatus] = useState<OllamaStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [pulling, setPulling] = useState(false);
  const [progress, setProgress] = useState<OllamaProgress | null>(null);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const s = await ollamaGetStatus();
      if (alive.current) setStatus(s);
    } catch (e) {
      logger.error("Failed to get Ollama status:", e);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  // The core's start or stop after a mode change takes a while; read again once it has settled.
  // A newer change restarts the wait.
  const loaded = settings !== null;
  useEffect(() => {
    if (!loaded) return;
    const timer = setTimeout(() => void refresh(), STATUS_REFRESH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [
    loaded,
    refresh,
    settings?.translationEnabled,
    settings?.translationMode,
    settings?.outputRulesEnabled,
    settings?.outputRulesMode,
  ]);

  useEvent("ollama-progress", (p) => setProgress(p.phase === "complete" ? null : p));

  const downloadLocalAi = async () => {
    setInstalling(true);
    setProgress(null);
    try {
      if (!status?.binaryInstalled) await ollamaDownloadBinary();
      const now = await ollamaGetStatus();
      if (alive.current) setStatus(now);
      // The settings as they are now, not as they were when the button was drawn.
      const s = useSettingsStore.getState().settings;
      const translation = s && s.translationMode === "offline" && !now.modelAvailable;
      const formatting = s && outputRulesModeOf(s) === "offline" && !now.formattingModelAvailable;
      if (s && (translation || formatting)) {
        setPulling(true);
        try {
          if (translation) await ollamaPullModel(offlineTranslationModelOf(s));
          if (formatting) await ollamaPullModel(offlineFormattingModelOf(s));
        } finally {
          setPulling(false);
        }
      }
    } catch (e) {
      logger.error("Ollama binary download / model pull failed:", e);
    }
    await refresh();
    setInstalling(false);
    setProgress(null);
  };

  const pullLocalModel = async (name?: string) => {
    const s = useSettingsStore.getState().settings;
    const model = name ?? (s ? offlineTranslationModelOf(s) : DEFAULT_SETTINGS.offlineTranslationModel);
    setPulling(true);
    setProgress(null);
    try {
      await ollamaPullModel(model);
      await refresh();
    } catch (e) {
      logger.error("Ollama model pull failed:", e);
    } finally {
      setPulling(false);
      setProgress(null);
    }
  };

  const cancel = async () => {
    try {
      await ollamaCancelOperation();
    } catch (e) {
      logger.warn("Failed to cancel Ollama operation:", e);
    }
  };

  return { status, busy: installing || pulling, progress, downloadLocalAi, pullLocalModel, cancel };
}

function statusWord(status: OllamaStatus | null): [string, string] {
  if (!status?.binaryInstalled) return ["translation.engineStopped", "text-text-muted"];
  if (!status.serverRunning) return ["translation.engineStarting", "text-warning"];
  if (status.modelAvailable) return ["translation.engineReady", "text-success"];
  return ["translation.engineNoModel", "text-warning"];
}

const PHASE_TEXT: Record<string, string> = {
  binary: "translation.downloadingBinary",
  extracting: "translation.extractingBinary",
  starting: "translation.startingServer",
};

/** Whether the Download row is offered: something the settings need is missing. */
export function needsDownload(status: OllamaStatus, settings: Settings): boolean {
  return (
    !status.binaryInstalled ||
    (settings.translationMode === "offline" && !status.modelAvailable) ||
    (outputRulesModeOf(settings) === "offline" && !status.formattingModelAvailable)
  );
}

export function LocalAiSection({ ai, settings }: { ai: LocalAi; settings: Settings }) {
  const { t } = useTranslation();
  const [wordKey, colour] = statusWord(ai.status);
  const p = ai.busy ? ai.progress : null;
  const measured = p !== null && (p.phase === "binary" || p.phase === "model");
  return (
    <div className="flex flex-col">
      <SettingRow label={t("translation.engineStatus")}>
        <span data-testid="engine-status" className={`text-[13px] font-medium ${colour}`}>
          {t(wordKey)}
        </span>
      </SettingRow>
      {ai.status && needsDownload(ai.status, settings) && (
        <>
          <Divider />
          <SettingRow label={t("translation.engineBinary")}>
            <Button
              variant="primary"
              className="h-8 px-3 text-[13px]"
              icon={<Download size={14} />}
              disabled={ai.busy}
              onClick={() => void ai.downloadLocalAi()}
            >
              {t("translation.downloadEngine")}
            </Button>
          </SettingRow>
        </>
      )}
      {p && (
        <div data-testid="engine-progress" className="flex flex-col gap-2 py-2">
          <div className="flex items-center justify-between text-[13px] text-text-secondary">
            <span data-testid="engine-phase">{t(PHASE_TEXT[p.phase] ?? "translation.pullingModel")}</span>
            {measured && <span data-testid="engine-percent">{Math.round(p.percentage)}%</span>}
          </div>
          <div className="h-1.5 w-full overflow-hidden rounded-full bg-bg-surface">
            {measured ? (
              <div
                data-testid="engine-bar"
                className="h-full rounded-full bg-primary transition-all"
                style={{ width: `${Math.min(100, Math.max(0, p.percentage))}%` }}
              />
            ) : (
              <div data-testid="engine-bar-pulse" className="h-full w-full animate-pulse rounded-full bg-primary/60" />
            )}
          </div>
          {measured && (
            <div>
              <Button className="h-8 px-3 text-[13px]" onClick={() => void ai.cancel()}>
                {t("translation.cancel")}
              </Button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
