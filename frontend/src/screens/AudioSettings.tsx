import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle } from "lucide-react";
import { commands, type AudioDevice, type HotkeyBinding, type ShortcutStatus } from "../bindings/commands";
import { logger } from "../lib/logger";
import { useSettingsStore } from "../stores/settingsStore";
import { Divider, PageHeader, SectionDivider, Select, SettingRow, Switch, type Option } from "../components/controls";
import { HotkeyRecorder } from "./HotkeyRecorder";
import { RangeSlider } from "./RangeSlider";
import { StatusBox } from "./StatusBox";

export function AudioSettings() {
  const { t, i18n } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const updateSetting = useSettingsStore((s) => s.updateSetting);

  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [toggle, setToggle] = useState<HotkeyBinding | null>(null);
  const [ptt, setPtt] = useState<HotkeyBinding | null>(null);
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);
  const [hasKey, setHasKey] = useState(true);
  const [shortcutStatus, setShortcutStatus] = useState<ShortcutStatus | null>(null);

  useEffect(() => {
    let alive = true;
    commands
      .getApiKeyExists()
      .then((v) => alive && setHasKey(v))
      .catch((e) => logger.error("Failed to read API key state:", e));
    commands
      .getShortcutStatus()
      .then((r) => alive && r.status === "ok" && setShortcutStatus(r.data))
      .catch((e) => logger.error("Failed to read shortcut status:", e));
    commands
      .getHotkeyBindings()
      .then((r) => {
        if (!alive || r.status !== "ok") return;
        if (r.data.toggle) setToggle(r.data.toggle);
        if (r.data.ptt) setPtt(r.data.ptt);
      })
      .catch((e) => logger.error("Failed to read hotkey bindings:", e));
    return () => {
      alive = false;
    };
  }, []);

  // Asked again on a language switch, like the rest of the screen's texts.
  useEffect(() => {
    let alive = true;
    commands
      .listAudioDevices()
      .then((r) => {
        if (r.status === "error") throw r.error;
        if (alive) setDevices(r.data);
      })
      .catch((e) => logger.error("Failed to list devices:", e));
    return () => {
      alive = false;
    };
  }, [i18n.language]);

  if (!settings) return null;

  const deviceOptions: Option[] = [
    { value: "", label: t("audio.default") },
    ...devices.map((d) => ({ value: d.name, label: d.is_default ? `${t("audio.default")} - ${d.name}` : d.name })),
  ];
  // A stored device that is not plugged in shows as the default one; the stored name stays.
  const stored = settings.microphoneDeviceId;
  const deviceValue = stored && devices.some((d) => d.name === stored) ? stored : "";

  let status;
  if (settings.transcriptionMode === "offline") {
    status = <StatusBox text={t("audio.statusOffline", { model: settings.offlineModel })} />;
  } else if (hasKey) {
    status = <StatusBox text={t("audio.statusOnline", { model: settings.onlineModel })} />;
  } else {
    status = <StatusBox warning text={t("audio.statusNoApiKey")} />;
  }

  // A new binding from either recorder clears the shared error line.
  const changed = (set: (b: HotkeyBinding) => void) => (b: HotkeyBinding) => {
    set(b);
    setHotkeyError(null);
  };
  const sec = t("audio.secUnit");
  return (
    <>
      <PageHeader title={t("audio.title")} subtitle={t("audio.subtitle")} />
      {status}
      <SectionDivider />
      <div className="flex flex-col">
        <SettingRow label={t("audio.microphoneDevice")}>
          <Select
            value={deviceValue}
            options={deviceOptions}
            onChange={(v) => void updateSetting("microphone_device_id", v === "" ? null : v)}
          />
        </SettingRow>
        <Divider />
        <SettingRow label={t("audio.toggleHotkey")}>
          {toggle && <HotkeyRecorder id="toggle" binding={toggle} onBindingChange={changed(setToggle)} onError={setHotkeyError} />}
        </SettingRow>
        <Divider />
        <SettingRow label={t("audio.pushToTalkHotkey")}>
          {ptt && <HotkeyRecorder id="ptt" binding={ptt} onBindingChange={changed(setPtt)} onError={setHotkeyError} />}
        </SettingRow>
        {shortcutStatus?.fallback_reason === "permission_denied" && (
          <div
            data-testid="accessibility-warning"
            className="my-2 flex gap-3 rounded-lg border border-warning/30 bg-bg-surface px-4 py-3"
          >
            <AlertTriangle size={18} className="mt-0.5 shrink-0 text-warning" />
            <div className="flex flex-col gap-1">
              <div className="text-[14px] font-semibold text-warning">{t("audio.accessibilityWarningTitle")}</div>
              <p className="text-[13px] text-text-primary">{t("audio.accessibilityWarningBody")}</p>
              <p className="text-[12px] text-text-secondary">{t("audio.accessibilityWarningHint")}</p>
            </div>
          </div>
        )}
        {hotkeyError && (
          <p data-testid="hotkey-error" className="py-1 text-[13px] text-red-500">
            {hotkeyError}
          </p>
        )}
        <Divider />
        <SettingRow label={t("audio.silenceAutoStop")}>
          <Switch checked={settings.silenceAutoStop} onChange={(v) => void updateSetting("silence_auto_stop", v)} />
        </SettingRow>
        <Divider />
        <div className="flex flex-col gap-3 py-3">
          <div className="flex items-center justify-between text-[14px]">
            <span className="text-text-primary">{t("audio.silenceThreshold")}</span>
            <span data-testid="threshold-value" className="font-semibold text-primary">
              {settings.silenceThresholdSec} {sec}
            </span>
          </div>
          <RangeSlider
            value={settings.silenceThresholdSec}
            min={1}
            max={10}
            step={1}
            minLabel={`1 ${sec}`}
            maxLabel={`10 ${sec}`}
            disabled={!settings.silenceAutoStop}
            onChange={(v) => void updateSetting("silence_threshold_sec", Math.round(v))}
          />
        </div>
      </div>
    </>
  );
}
