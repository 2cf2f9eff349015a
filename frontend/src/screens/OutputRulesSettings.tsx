import { useEffect, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { Info, Plus, TriangleAlert } from "lucide-react";
import { DEFAULT_SETTINGS, type Settings } from "../bindings/commands";
import { Button, PageHeader, SectionDivider, SectionHeading, SettingRow, Switch, TextInput } from "../components/controls";
import { confirmDialog } from "../components/ConfirmDialog";
import { ListActions, ListRow, ListTable } from "../components/RecordList";
import { useSubmitOnEnter } from "../components/submitOnEnter";
import { hasGeminiKey, hasOpenAiKey } from "../lib/api";
import { recordDate } from "../lib/format";
import { joinRuleLines, readFileText, saveCsvFile, splitRuleLines, takeChosenFile } from "../lib/textFiles";
import { useRulesStore } from "../stores/rulesStore";
import { useSettingsStore } from "../stores/settingsStore";

const COLUMNS = "minmax(0,1fr) 140px 60px";

export type FormattingStatus =
  | { kind: "disabled" }
  | { kind: "offline"; model: string }
  | { kind: "online"; model: string }
  | { kind: "noApiKey" };

/** What the status line says, from the settings and which keys are stored. */
export function formattingStatus(
  settings: Pick<Settings, "outputRulesEnabled" | "outputRulesMode" | "outputRulesModel" | "offlineOutputRulesModel">,
  keys: { openAi: boolean; gemini: boolean },
): FormattingStatus {
  if (!(settings.outputRulesEnabled ?? DEFAULT_SETTINGS.outputRulesEnabled)) return { kind: "disabled" };
  if ((settings.outputRulesMode ?? DEFAULT_SETTINGS.outputRulesMode) === "offline")
    return { kind: "offline", model: settings.offlineOutputRulesModel ?? DEFAULT_SETTINGS.offlineOutputRulesModel };
  const model = settings.outputRulesModel ?? DEFAULT_SETTINGS.outputRulesModel;
  const hasKey = model.startsWith("gemini") ? keys.gemini : keys.openAi;
  return hasKey ? { kind: "online", model } : { kind: "noApiKey" };
}

function StatusLine({ status }: { status: FormattingStatus }) {
  const { t } = useTranslation();
  const warning = status.kind === "noApiKey";
  const text =
    status.kind === "disabled"
      ? t("outputRules.statusDisabled")
      : status.kind === "offline"
        ? t("outputRules.statusOffline", { model: status.model })
        : status.kind === "online"
          ? t("outputRules.statusType1", { model: status.model })
          : t("outputRules.statusNoApiKey");
  const colour = warning ? "text-warning" : status.kind === "disabled" ? "text-text-secondary" : "text-text-primary";
  return (
    <div
      data-testid="formatting-status"
      data-kind={status.kind}
      className={`flex items-center gap-2 rounded-[4px] border border-border px-4 py-3 text-[13px] ${colour}`}
    >
      {warning ? <TriangleAlert size={15} className="shrink-0" /> : <Info size={15} className="shrink-0" />}
      <span>{text}</span>
    </div>
  );
}

export function OutputRulesSettings() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const rules = useRulesStore((s) => s.rules);
  const isLoading = useRulesStore((s) => s.isLoading);
  const [content, setContent] = useState("");
  const [keys, setKeys] = useState({ openAi: true, gemini: true });

  useEffect(() => {
    let open = true;
    void useRulesStore.getState().loadRules();
    // A failing question leaves its flag true.
    hasOpenAiKey().then(
      (openAi) => open && setKeys((k) => ({ ...k, openAi })),
      () => {},
    );
    hasGeminiKey().then(
      (gemini) => open && setKeys((k) => ({ ...k, gemini })),
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);

  const add = async () => {
    const rule = content.trim();
    if (!rule) return;
    await useRulesStore.getState().addRule(rule);
    setContent("");
  };
  const enter = useSubmitOnEnter(() => void add());

  const importFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = takeChosenFile(e);
    if (!file) return;
    const text = await readFileText(file);
    if (!text) return;
    // One add at a time, so that the rules keep the file's order.
    for (const line of splitRuleLines(text)) await useRulesStore.getState().addRule(line);
  };
  const exportFile = () => {
    if (rules.length === 0) return;
    void saveCsvFile("Orevani_rules.csv", joinRuleLines(rules.map((r) => r.content)));
  };
  const clearAll = async () => {
    if (await confirmDialog(t("rules.clearConfirm"), { variant: "destructive" }))
      await useRulesStore.getState().clearAll();
  };
  const remove = async (id: string) => {
    if (await confirmDialog(t("rules.deleteConfirm"), { variant: "destructive" }))
      await useRulesStore.getState().deleteRule(id);
  };

  if (!settings) return null;
  const enabled = settings.outputRulesEnabled ?? DEFAULT_SETTINGS.outputRulesEnabled;

  return (
    <>
      <PageHeader title={t("outputRules.title")} subtitle={t("outputRules.subtitle")} />
      <StatusLine status={formattingStatus(settings, keys)} />
      <SectionDivider />
      <SettingRow label={t("outputRules.enabled")}>
        <Switch checked={enabled} onChange={(v) => void updateSetting("format_enabled", v)} />
      </SettingRow>
      <SectionDivider />
      <section
        data-testid="rules-section"
        inert={!enabled}
        className={`flex flex-col gap-4 ${enabled ? "" : "pointer-events-none opacity-50"}`}
      >
        <div className="flex flex-col gap-1">
          <SectionHeading>{t("outputRules.globalRules")}</SectionHeading>
          <p className="text-[12px] text-text-secondary">{t("outputRules.globalRulesDesc")}</p>
        </div>
        <div className="flex gap-2">
          <TextInput
            value={content}
            placeholder={t("outputRules.contentPlaceholder")}
            onChange={(e) => setContent(e.target.value)}
            {...enter}
          />
          <Button
            variant="primary"
            icon={<Plus size={15} />}
            disabled={content.trim() === ""}
            onClick={() => void add()}
            className="shrink-0"
          >
            {t("rules.add")}
          </Button>
        </div>
        {isLoading ? (
          <p className="animate-pulse text-[14px] text-text-secondary">{t("common.loading")}</p>
        ) : rules.length === 0 ? (
          <div className="flex flex-col items-center gap-1 py-6 text-center">
            <p className="text-[14px] text-text-secondary">{t("outputRules.noRules")}</p>
            <p className="text-[12px] text-text-muted">例: 「句読点を正しく付ける」「敬語に統一する」</p>
          </div>
        ) : (
          <ListTable columns={COLUMNS} headers={[t("rules.ruleHeader"), t("rules.dateAdded"), ""]}>
            {rules.map((r) => (
              <ListRow
                key={r.id}
                columns={COLUMNS}
                cells={[r.content, recordDate(r.createdAt)]}
                deleteLabel={t("common.delete")}
                onDelete={() => void remove(r.id)}
              />
            ))}
          </ListTable>
        )}
        <ListActions
          labels={{ import: t("rules.import"), export: t("rules.export"), clearAll: t("rules.clearAll") }}
          empty={rules.length === 0}
          onFileChosen={(e) => void importFile(e)}
          onExport={exportFile}
          onClearAll={() => void clearAll()}
        />
      </section>
    </>
  );
}
