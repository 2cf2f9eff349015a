import { Fragment, type ReactElement } from "react";
import { useTranslation } from "react-i18next";
import { commands, type SettingKey, type Settings, type SettingValues } from "../bindings/commands";
import { logger } from "../lib/logger";
import { useSettingsStore } from "../stores/settingsStore";
import { showToast } from "../components/Toast";
import { PHASES, phaseOrder } from "../widget/display";
import {
  Checkbox,
  Divider,
  PageHeader,
  SectionDivider,
  SectionHeading,
  Select,
  SettingRow,
  Switch,
} from "../components/controls";


/** The keys whose value is a switch. */
type SwitchKey = { [K in SettingKey]: SettingValues[K] extends boolean ? K : never }[SettingKey];

const MENU_ITEMS: { label: string; tray: SwitchKey; widget: SwitchKey; trayField: keyof Settings; widgetField: keyof Settings }[] = [
  { label: "general.menuItemHistory", tray: "tray_menu_history", widget: "widget_menu_history", trayField: "trayMenuHistory", widgetField: "widgetMenuHistory" },
  { label: "general.menuItemTranslation", tray: "tray_menu_translation", widget: "widget_menu_translation", trayField: "trayMenuTranslation", widgetField: "widgetMenuTranslation" },
  { label: "general.menuItemSilence", tray: "tray_menu_silence", widget: "widget_menu_silence", trayField: "trayMenuSilence", widgetField: "widgetMenuSilence" },
  { label: "general.menuItemMicrophone", tray: "tray_menu_microphone", widget: "widget_menu_microphone", trayField: "trayMenuMicrophone", widgetField: "widgetMenuMicrophone" },
  { label: "general.menuItemOffline", tray: "tray_menu_offline", widget: "widget_menu_offline", trayField: "trayMenuOffline", widgetField: "widgetMenuOffline" },
];

const PASTE_METHODS = ["ctrl_v", "ctrl_shift_v", "shift_insert", "direct", "none"];
const CLIPBOARD_HANDLING = ["dont_modify", "copy_to_clipboard"];
const AUTO_SUBMIT_KEYS = ["enter", "ctrl_enter", "cmd_enter"];

// Only the Windows tray tells a left click from a right click.
const trayHasLeftClick = () => typeof navigator !== "undefined" && navigator.userAgent.includes("Windows");

/** Rows of one group, separated by dividers. */
function Group(props: { children: (ReactElement | false)[] }) {
  const rows = props.children.filter((r): r is ReactElement => r !== false);
  return (
    <div className="flex flex-col">
      {rows.map((row, i) => (
        <Fragment key={i}>
          {i > 0 && <Divider />}
          {row}
        </Fragment>
      ))}
    </div>
  );
}

export function GeneralSettings() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const loadSettings = useSettingsStore((s) => s.loadSettings);
  if (!settings) return null;

  const write =
    <K extends SettingKey>(key: K) =>
    (value: SettingValues[K]) =>
      void updateSetting(key, value);
  const options = (values: readonly string[], group: string) =>
    values.map((value) => ({ value, label: t(`${group}.${value}`) }));

  const setAutoStart = async (enabled: boolean) => {
    try {
      const r = await commands.setAutoStart(enabled);
      if (r.status === "ok") {
        await loadSettings();
        return;
      }
      logger.error("Auto start setting failed:", r.error);
      showToast(t("common.settingSaveFailed", { error: r.error }), "error");
    } catch (e) {
      logger.error("Auto start setting failed:", e);
      showToast(t("common.settingSaveFailed", { error: e instanceof Error ? e.message : String(e) }), "error");
    }
  };

  const chooseFrom = (from: string) => {
    void updateSetting("widget_display_from", from);
    if (phaseOrder(from) > phaseOrder(settings.widgetDisplayTo)) void updateSetting("widget_display_to", from);
  };

  const preset = settings.widgetDisplayPreset;
  const custom = preset === "custom";
  const shownWhileIdle = preset === "always" || (custom && settings.widgetDisplayFrom === "idle");

  return (
    <>
      <PageHeader title={t("general.title")} subtitle={t("general.subtitle")} />
      <SectionDivider />
      <Group>
        <SettingRow label={t("general.displayLanguage")}>
          <Select
            value={settings.language}
            options={[
              { value: "ja", label: t("uiLanguage.ja") },
              { value: "en", label: t("uiLanguage.en") },
            ]}
            onChange={write("language")}
          />
        </SettingRow>
        <SettingRow label={t("general.autoStart")}>
          <Switch checked={settings.autoStart} onChange={(v) => void setAutoStart(v)} />
        </SettingRow>
        <SettingRow label={t("general.startMinimized")}>
          <Switch checked={settings.startMinimized} onChange={write("start_minimized")} />
        </SettingRow>
        <SettingRow label={t("general.autoUpdate")}>
          <Switch checked={settings.autoUpdate} onChange={write("auto_update")} />
        </SettingRow>
        <SettingRow label={t("general.soundEffects")}>
          <Switch checked={settings.soundEffect} onChange={write("sound_effect")} />
        </SettingRow>
      </Group>

      <SectionDivider />
      <SectionHeading>{t("general.sectionWidget")}</SectionHeading>
      <Group>
        <SettingRow label={t("general.widgetDisplayPreset")}>
          <Select
            value={preset}
            options={[
              { value: "always", label: t("widgetPreset.always") },
              { value: "recording_only", label: t("widgetPreset.recordingOnly") },
              { value: "hidden", label: t("widgetPreset.hidden") },
              { value: "custom", label: t("widgetPreset.custom") },
            ]}
            onChange={write("widget_display_preset")}
          />
        </SettingRow>
        {custom && (
          <SettingRow label={t("general.widgetDisplayFrom")}>
            <Select value={settings.widgetDisplayFrom} options={options(PHASES, "widgetPhase")} onChange={chooseFrom} />
          </SettingRow>
        )}
        {custom && (
          <SettingRow label={t("general.widgetDisplayTo")}>
            <Select
              value={settings.widgetDisplayTo}
              options={options(
                PHASES.filter((p) => phaseOrder(p) >= phaseOrder(settings.widgetDisplayFrom)),
                "widgetPhase",
              )}
              onChange={write("widget_display_to")}
            />
          </SettingRow>
        )}
        <SettingRow label={t("general.widgetCompactMode")}>
          <Switch
            checked={settings.widgetCompactMode}
            disabled={!shownWhileIdle}
            onChange={write("widget_compact_mode")}
          />
        </SettingRow>
        <SettingRow label={t("general.widgetTheme")}>
          <Select
            value={settings.widgetTheme}
            options={options(["light", "dark"], "widgetTheme")}
            disabled={preset === "hidden"}
            onChange={write("widget_theme")}
          />
        </SettingRow>
        {trayHasLeftClick() && (
          <SettingRow label={t("general.trayLeftClickAction")}>
            <Select
              value={settings.trayLeftClickAction}
              options={[
                { value: "open_settings", label: t("general.trayLeftClickOpenSettings") },
                { value: "toggle_recording", label: t("general.trayLeftClickToggleRecording") },
                { value: "open_history", label: t("general.trayLeftClickOpenHistory") },
              ]}
              onChange={write("tray_left_click_action")}
            />
          </SettingRow>
        )}
      </Group>

      <SectionDivider />
      <SectionHeading>{t("general.menuItems")}</SectionHeading>
      <div className="overflow-hidden rounded-lg border border-border" data-testid="menu-items">
        <div className="grid grid-cols-[1fr_96px_96px] bg-bg-surface px-4 py-2 text-[12px] font-semibold text-text-secondary">
          <span>{t("general.menuColumnItem")}</span>
          <span className="text-center">{t("general.menuColumnTray")}</span>
          <span className="text-center">{t("general.menuColumnWidget")}</span>
        </div>
        {MENU_ITEMS.map((item) => (
          <div
            key={item.tray}
            data-testid={`menu-item-${item.tray.slice("tray_menu_".length)}`}
            className="grid h-12 grid-cols-[1fr_96px_96px] items-center border-t border-border-light px-4 text-[14px] text-text-primary hover:bg-bg-hover"
          >
            <span>{t(item.label)}</span>
            <span className="flex justify-center">
              <Checkbox checked={Boolean(settings[item.trayField])} onChange={write(item.tray)} />
            </span>
            <span className="flex justify-center">
              <Checkbox checked={Boolean(settings[item.widgetField])} onChange={write(item.widget)} />
            </span>
          </div>
        ))}
      </div>

      <SectionDivider />
      <SectionHeading>{t("general.output")}</SectionHeading>
      <Group>
        <SettingRow label={t("general.pasteMethod")}>
          <Select value={settings.pasteMethod} options={options(PASTE_METHODS, "pasteMethod")} onChange={write("paste_method")} />
        </SettingRow>
        <SettingRow label={t("general.clipboardHandling")}>
          <Select
            value={settings.clipboardHandling}
            options={options(CLIPBOARD_HANDLING, "clipboardHandling")}
            onChange={write("clipboard_handling")}
          />
        </SettingRow>
        <SettingRow label={t("general.autoSubmit")}>
          <Select
            value={settings.autoSubmitKey ?? ""}
            options={[{ value: "", label: t("autoSubmitKey.off") }, ...options(AUTO_SUBMIT_KEYS, "autoSubmitKey")]}
            onChange={(v) => void updateSetting("auto_submit_key", v === "" ? null : v)}
          />
        </SettingRow>
      </Group>
    </>
  );
}
