import { useEffect, useRef, useState, type ChangeEvent, type Dispatch, type ReactNode, type SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import { ArrowLeft, Check, ChevronDown, CircleAlert, LoaderCircle, Plus, X } from "lucide-react";
import { commands, type CategoryOverrides, type FormatCategory } from "../bindings/commands";
import {
  Button,
  Divider,
  PageHeader,
  SectionDivider,
  SectionHeading,
  SegmentedControl,
  Select,
  SettingRow,
  Switch,
  TextInput,
  type Option,
} from "../components/controls";
import { ListActions, ListRow, ListTable } from "../components/RecordList";
import { useSubmitOnEnter } from "../components/submitOnEnter";
import { CATEGORY_ICONS, categoryIconKey, promptRules } from "../lib/categories";
import { joinRuleLines, readFileText, saveCsvFile, splitRuleLines, takeChosenFile } from "../lib/textFiles";

const SAVE_DELAY_MS = 600;
const SAVED_SHOWN_MS = 2000;

const OVERRIDE_KEYS = [
  "transcriptionMode",
  "onlineModel",
  "offlineModel",
  "translationEnabled",
  "translationMode",
  "onlineTranslationModel",
  "offlineTranslationModel",
  "outputLanguage",
  "icon",
] as const;

const CHOICES = {
  onlineModel: ["gpt-4o-mini-transcribe", "gpt-4o-transcribe", "whisper-1"],
  offlineModel: [
    "whisper-tiny",
    "whisper-base",
    "whisper-small",
    "whisper-medium",
    "whisper-large-v3-turbo",
    "whisper-large-v3",
    "kotoba-whisper-v2",
    "sensevoice-small",
  ],
  outputLanguage: ["ja", "en", "zh", "ko", "fr", "it", "de", "es", "pt"],
  onlineTranslationModel: ["gpt-4.1-nano", "gpt-4.1-mini", "gemini-2.5-flash-lite", "gemini-2.5-flash"],
  offlineTranslationModel: ["translategemma", "translategemma:12b", "translategemma:27b"],
};

/** Every override key present, null where the category sets nothing. */
export function fullOverrides(o: CategoryOverrides | null): CategoryOverrides {
  return Object.fromEntries(OVERRIDE_KEYS.map((k) => [k, o?.[k] ?? null])) as CategoryOverrides;
}

/** What is saved: the category as last loaded with the editor's values; no override at all is null. */
export function editedCategory(
  category: FormatCategory,
  local: Pick<FormatCategory, "enabled" | "processPatterns" | "browserKeywords"> & {
    rules: string[];
    overrides: CategoryOverrides;
  },
): FormatCategory {
  const overrides = fullOverrides(local.overrides);
  return {
    ...category,
    enabled: local.enabled,
    processPatterns: local.processPatterns,
    browserKeywords: local.browserKeywords,
    formatPrompt: joinRuleLines(local.rules),
    overrides: OVERRIDE_KEYS.every((k) => overrides[k] === null) ? null : overrides,
  };
}

/** Appends the trimmed text unless it is empty or already listed in any letter case. */
export function withEntry(list: string[], text: string): string[] {
  const entry = text.trim();
  if (!entry || list.some((x) => x.toLowerCase() === entry.toLowerCase())) return list;
  return [...list, entry];
}

type Status = { kind: "idle" } | { kind: "saving" } | { kind: "saved" } | { kind: "failed"; error: string };

function SaveStatus({ status }: { status: Status }) {
  const { t } = useTranslation();
  if (status.kind === "idle") return null;
  if (status.kind === "saving")
    return (
      <span data-testid="save-status" className="flex items-center gap-1.5 text-[13px] text-text-muted">
        <LoaderCircle size={14} className="animate-spin" />
        {t("format.statusSaving")}
      </span>
    );
  if (status.kind === "saved")
    return (
      <span data-testid="save-status" className="flex items-center gap-1.5 text-[13px] text-green-600">
        <Check size={14} />
        {t("format.statusSaved")}
      </span>
    );
  return (
    <span data-testid="save-status" role="alert" className="flex items-center gap-1.5 text-[13px] text-error">
      <CircleAlert size={14} className="shrink-0" />
      {t("format.statusSaveFailed", { error: status.error })}
    </span>
  );
}

/** A pill that turns into a text field on double-click; an emptied text removes it. */
export function EditableChip(props: { value: string; onEdit: (v: string) => void; onRemove: () => void; disabled?: boolean }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(props.value);
  // Enter ends the editing and the field's removal may then blur it: one edit only.
  const open = useRef(false);
  const finish = () => {
    if (!open.current) return;
    open.current = false;
    setEditing(false);
    if (text.trim() !== props.value) props.onEdit(text);
  };
  const enter = useSubmitOnEnter(() => finish());
  if (editing)
    return (
      <input
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={finish}
        {...enter}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            open.current = false;
            setText(props.value);
            setEditing(false);
          } else enter.onKeyDown(e);
        }}
        className="h-6 w-[120px] rounded-full border border-primary bg-bg-input px-2 text-[12px] outline-none"
      />
    );
  return (
    <span
      data-testid="chip"
      className="inline-flex h-6 items-center gap-1 rounded-full bg-primary/10 pl-2.5 pr-1 text-[12px] text-primary"
    >
      <span
        title="Double-click to edit"
        onDoubleClick={() => {
          if (props.disabled) return;
          setText(props.value);
          open.current = true;
          setEditing(true);
        }}
      >
        {props.value}
      </span>
      <button
        type="button"
        aria-label="×"
        disabled={props.disabled}
        onClick={props.onRemove}
        className="flex h-4 w-4 items-center justify-center rounded-full hover:bg-primary/20 disabled:opacity-40"
      >
        <X size={10} />
      </button>
    </span>
  );
}

/** The chips of a list and the field that adds to it (Enter or a comma). */
function ChipField(props: {
  list: string[];
  setList: Dispatch<SetStateAction<string[]>>;
  placeholder: string;
  disabled: boolean;
  testId: string;
}) {
  const { list, setList } = props;
  const [text, setText] = useState("");
  const add = () => {
    setList((l) => withEntry(l, text));
    setText("");
  };
  const enter = useSubmitOnEnter(add);
  return (
    <div
      data-testid={props.testId}
      className="flex min-h-9 flex-wrap items-center gap-1.5 rounded-[4px] border border-border bg-bg-input px-2 py-1.5"
    >
      {list.map((v, i) => (
        <EditableChip
          key={`${i}:${v}`}
          value={v}
          disabled={props.disabled}
          onEdit={(edited) => {
            const e = edited.trim();
            setList((l) => (e ? l.map((x, j) => (j === i ? e : x)) : l.filter((_, j) => j !== i)));
          }}
          onRemove={() => setList((l) => l.filter((_, j) => j !== i))}
        />
      ))}
      <input
        value={text}
        disabled={props.disabled}
        placeholder={list.length === 0 ? props.placeholder : ""}
        onChange={(e) => setText(e.target.value)}
        {...enter}
        onKeyDown={(e) => {
          // A comma typed inside an input-method composition belongs to the composition.
          if (e.key === "," && !e.nativeEvent.isComposing) {
            e.preventDefault();
            add();
          } else if (e.key === "Backspace" && text === "" && list.length > 0) {
            e.preventDefault();
            setList((l) => l.slice(0, -1));
          } else enter.onKeyDown(e);
        }}
        className="h-6 min-w-[120px] flex-1 bg-transparent text-[14px] text-text-primary outline-none placeholder:text-text-muted disabled:opacity-40"
      />
    </div>
  );
}

/** The list of a picker: entries already in `taken` (any letter case) are muted and not chosen. */
function PickList(props: { items: string[]; taken: string[]; empty: string; onPick: (v: string) => void }) {
  const taken = new Set(props.taken.map((x) => x.toLowerCase()));
  if (props.items.length === 0) return <p className="px-2 py-2 text-[13px] text-text-muted">{props.empty}</p>;
  return (
    <ul className="max-h-[160px] overflow-y-auto">
      {props.items.map((item, i) => {
        const has = taken.has(item.toLowerCase());
        return (
          <li key={i}>
            <button
              type="button"
              disabled={has}
              onClick={() => props.onPick(item)}
              className={`flex w-full items-center gap-2 truncate rounded-[4px] px-2 py-1 text-left text-[13px] ${
                has ? "text-text-muted" : "text-text-primary hover:bg-bg-hover"
              }`}
            >
              <span className="truncate">{item}</span>
              {has && <span>✓</span>}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function PickerPanel(props: { children: ReactNode; head: ReactNode; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div data-testid="picker" className="flex flex-col gap-2 rounded-[4px] border border-border bg-bg-page p-2 shadow-sm">
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">{props.head}</div>
        <Button className="h-8 shrink-0 px-3 text-[13px]" onClick={props.onClose}>
          {t("common.cancel")}
        </Button>
      </div>
      {props.children}
    </div>
  );
}

/** A list of names: heading with its picker button, chips, help text and the open picker. */
function NameList(props: {
  label: string;
  pickLabel: string;
  help: string;
  disabled: boolean;
  onPick: () => void;
  field: ReactNode;
  picker: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-4">
        <SectionHeading>{props.label}</SectionHeading>
        <Button className="h-8 px-3 text-[13px]" disabled={props.disabled} onClick={props.onPick}>
          {props.pickLabel}
        </Button>
      </div>
      {props.picker}
      {props.field}
      <p className="text-[12px] text-text-secondary">{props.help}</p>
    </div>
  );
}

/** The answer of a picker command, or null on an error answer. */
async function pickerList(call: () => ReturnType<typeof commands.getRunningProcesses>): Promise<string[] | null> {
  try {
    const r = await call();
    return r.status === "ok" ? r.data : null;
  } catch {
    return null;
  }
}

export function CategoryEditor(props: {
  category: FormatCategory;
  onBack: () => void;
  /** Answers null when stored, else the refusal as text. */
  save: (category: FormatCategory) => Promise<string | null>;
  disabled: boolean;
}) {
  const { t } = useTranslation();
  const { category, save, disabled } = props;
  const [enabled, setEnabled] = useState(category.enabled);
  const [patterns, setPatterns] = useState(category.processPatterns);
  const [keywords, setKeywords] = useState(category.browserKeywords);
  const [rules, setRules] = useState(() => promptRules(category.formatPrompt));
  const [overrides, setOverrides] = useState(() => fullOverrides(category.overrides));
  const [ruleText, setRuleText] = useState("");
  const [advancedOpen, setAdvancedOpen] = useState(category.overrides !== null);
  const [processes, setProcesses] = useState<{ list: string[]; filter: string } | null>(null);
  const [titles, setTitles] = useState<string[] | null>(null);
  const [status, setStatus] = useState<Status>({ kind: "idle" });

  const latest = useRef(category);
  latest.current = category;
  const current = () => editedCategory(latest.current, { enabled, processPatterns: patterns, browserKeywords: keywords, rules, overrides });
  const currentRef = useRef(current);
  currentRef.current = current;
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(false);

  const clearTimers = () => {
    if (saveTimer.current !== null) clearTimeout(saveTimer.current);
    if (idleTimer.current !== null) clearTimeout(idleTimer.current);
    saveTimer.current = idleTimer.current = null;
  };
  /** Saves and reports the outcome, unless a newer change is already waiting to report its own. */
  const saveAndReport = async (c: FormatCategory) => {
    const error = await save(c);
    if (!mounted.current || saveTimer.current !== null) return error;
    if (error !== null) {
      setStatus({ kind: "failed", error });
    } else {
      setStatus({ kind: "saved" });
      idleTimer.current = setTimeout(() => {
        idleTimer.current = null;
        setStatus({ kind: "idle" });
      }, SAVED_SHOWN_MS);
    }
    return error;
  };

  // Whatever closes the editor (a tab change, a settings reload, its category gone), a change still
  // waiting for its autosave is saved now rather than lost.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const pending = saveTimer.current !== null;
      clearTimers();
      if (pending) void save(currentRef.current());
    };
  }, [save]);

  const watched = [patterns, keywords, rules, overrides];
  const seen = useRef(watched);
  useEffect(() => {
    if (watched.every((v, i) => v === seen.current[i])) return;
    seen.current = watched;
    clearTimers();
    setStatus({ kind: "saving" });
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      void saveAndReport(currentRef.current());
    }, SAVE_DELAY_MS);
  }, watched);

  const switchEnabled = (v: boolean) => {
    setEnabled(v);
    // Saved at once, with only the switch changed; other edits follow with their autosave.
    void save({ ...latest.current, enabled: v }).then((error) => {
      if (error !== null && mounted.current) setStatus({ kind: "failed", error });
    });
  };
  const back = async () => {
    clearTimers();
    // A refused save keeps the editor open with the error, so that the edits are not lost unseen.
    if ((await saveAndReport(currentRef.current())) === null) props.onBack();
  };
  const setOverride = <K extends keyof CategoryOverrides>(key: K, value: CategoryOverrides[K]) =>
    setOverrides((o) => ({ ...o, [key]: value }));

  const addRule = () => {
    const rule = ruleText.trim();
    if (!rule) return;
    setRules((r) => [...r, rule]);
    setRuleText("");
  };
  const ruleEnter = useSubmitOnEnter(addRule);
  const importFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = takeChosenFile(e);
    if (!file) return;
    const lines = splitRuleLines((await readFileText(file)) ?? "");
    if (lines.length > 0) setRules((r) => [...r, ...lines]);
  };
  const exportFile = () => {
    if (rules.length > 0) void saveCsvFile(`Orevani_${category.id}_rules.csv`, joinRuleLines(rules));
  };
  const pickProcesses = async () => {
    const list = await pickerList(() => commands.getRunningProcesses());
    if (list) setProcesses({ list, filter: "" });
  };
  const pickTitles = async () => {
    const list = await pickerList(() => commands.getBrowserWindowTitles());
    if (list) setTitles(list);
  };

  const selectOptions = (values: string[], label = (v: string) => v): Option[] => [
    { value: "", label: t("format.globalValue") },
    ...values.map((v) => ({ value: v, label: label(v) })),
  ];
  const overrideSelect = (key: keyof typeof CHOICES, off = false, label?: (v: string) => string) => (
    <Select
      value={(overrides[key] as string | null) ?? ""}
      options={selectOptions(CHOICES[key], label)}
      disabled={disabled || off}
      onChange={(v) => setOverride(key, v === "" ? null : v)}
    />
  );
  const modeOptions: Option<string | null>[] = [
    { value: null, label: t("format.modeGlobal") },
    { value: "online", label: t("format.modeOnline") },
    { value: "offline", label: t("format.modeOffline") },
  ];
  const translationOptions: Option<boolean | null>[] = [
    { value: null, label: t("format.modeGlobal") },
    { value: true, label: t("format.translationEnabledOn") },
    { value: false, label: t("format.translationEnabledOff") },
  ];
  const translationOff = overrides.translationEnabled !== true;
  const shownIcon = categoryIconKey(category.id, overrides);
  const processFilter = processes?.filter.toLowerCase() ?? "";

  return (
    <>
      <div className="flex items-center justify-between">
        <Button icon={<ArrowLeft size={15} />} onClick={() => void back()}>
          {t("format.back")}
        </Button>
        <SaveStatus status={status} />
      </div>
      <PageHeader title={t("format.editTitle", { name: category.name })} subtitle={t("format.editSubtitle")} />
      <SectionDivider />
      <SettingRow label={t("format.enableCategory")}>
        <Switch checked={enabled} disabled={disabled} onChange={switchEnabled} />
      </SettingRow>
      <Divider />
      <div className="flex flex-col gap-2">
        <SectionHeading>{t("format.iconLabel")}</SectionHeading>
        <div className="flex flex-wrap gap-1.5">
          {CATEGORY_ICONS.map(({ key, glyph: Glyph }) => (
            <button
              key={key}
              type="button"
              data-icon={key}
              aria-label={key}
              aria-pressed={key === shownIcon}
              disabled={disabled}
              onClick={() => setOverride("icon", key)}
              className={`flex h-9 w-9 items-center justify-center rounded-[6px] border disabled:opacity-40 ${
                key === shownIcon
                  ? "border-primary bg-primary/10 text-primary"
                  : "border-border text-text-secondary hover:bg-bg-hover"
              }`}
            >
              <Glyph size={16} />
            </button>
          ))}
        </div>
      </div>
      <Divider />
      <NameList
        label={t("format.processNames")}
        pickLabel={t("format.selectFromRunningBtn")}
        help={t("format.processNamesHelp")}
        disabled={disabled}
        onPick={() => void pickProcesses()}
        field={
          <ChipField
            testId="process-names"
            list={patterns}
            setList={setPatterns}
            placeholder={t("format.processNamesPlaceholder")}
            disabled={disabled}
          />
        }
        picker={
          processes && (
            <PickerPanel
              onClose={() => setProcesses(null)}
              head={
                <TextInput
                  autoFocus
                  value={processes.filter}
                  placeholder={t("format.filterProcesses")}
                  onChange={(e) => setProcesses({ ...processes, filter: e.target.value })}
                />
              }
            >
              <PickList
                items={processes.list.filter((p) => p.toLowerCase().includes(processFilter))}
                taken={patterns}
                empty={t("format.noProcessesFound")}
                onPick={(p) => setPatterns((l) => withEntry(l, p))}
              />
            </PickerPanel>
          )
        }
      />
      <Divider />
      <NameList
        label={t("format.browserKeywordsLabel")}
        pickLabel={t("format.checkBrowsers")}
        help={t("format.browserKeywordsHelp")}
        disabled={disabled}
        onPick={() => void pickTitles()}
        field={
          <ChipField
            testId="browser-keywords"
            list={keywords}
            setList={setKeywords}
            placeholder={t("format.browserKeywordsInputPlaceholder")}
            disabled={disabled}
          />
        }
        picker={
          titles && (
            <PickerPanel
              onClose={() => setTitles(null)}
              head={<span className="text-[13px] font-semibold text-text-primary">{t("format.currentBrowserTitles")}</span>}
            >
              <PickList
                items={titles}
                taken={keywords}
                empty={t("format.noBrowserWindows")}
                onPick={(title) => setKeywords((l) => withEntry(l, title))}
              />
            </PickerPanel>
          )
        }
      />
      <Divider />
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <SectionHeading>{t("format.appSpecificRules")}</SectionHeading>
          <p className="text-[12px] text-text-secondary">{t("format.appSpecificRulesHelp")}</p>
        </div>
        <div className="flex gap-2">
          <TextInput
            value={ruleText}
            disabled={disabled}
            placeholder={t("format.appSpecificRulesPlaceholder")}
            onChange={(e) => setRuleText(e.target.value)}
            {...ruleEnter}
          />
          <Button
            variant="primary"
            icon={<Plus size={15} />}
            disabled={disabled || ruleText.trim() === ""}
            onClick={addRule}
            className="shrink-0"
          >
            {t("rules.add")}
          </Button>
        </div>
        {rules.length === 0 ? (
          <p className="py-4 text-center text-[14px] text-text-secondary">{t("format.noAppRules")}</p>
        ) : (
          <ListTable columns="minmax(0,1fr) 60px" headers={[t("rules.ruleHeader"), ""]}>
            {rules.map((r, i) => (
              <ListRow
                key={`${i}:${r}`}
                columns="minmax(0,1fr) 60px"
                cells={[r]}
                deleteLabel={t("common.delete")}
                disabled={disabled}
                onDelete={() => setRules((list) => list.filter((_, j) => j !== i))}
              />
            ))}
          </ListTable>
        )}
        <ListActions
          labels={{ import: t("rules.import"), export: t("rules.export") }}
          empty={rules.length === 0}
          disabled={disabled}
          onFileChosen={(e) => void importFile(e)}
          onExport={exportFile}
        />
      </div>
      <Divider />
      <div className="flex flex-col gap-3">
        <button
          type="button"
          disabled={disabled}
          aria-expanded={advancedOpen}
          onClick={() => setAdvancedOpen((o) => !o)}
          className="flex w-full items-center justify-between gap-4 rounded-[4px] text-left disabled:opacity-40"
        >
          <span className="flex flex-col gap-1">
            <span className="text-[14px] font-semibold text-text-primary">{t("format.advancedSettings")}</span>
            <span className="text-[12px] text-text-secondary">{t("format.advancedSettingsHelp")}</span>
          </span>
          <ChevronDown
            size={16}
            className={`shrink-0 text-text-secondary transition-transform duration-200 ${advancedOpen ? "rotate-180" : ""}`}
          />
        </button>
        {advancedOpen && (
          <div data-testid="advanced" className="flex flex-col gap-4 rounded-[4px] border border-border p-4">
            <div className="flex flex-col gap-1">
              <SectionHeading>{t("format.transcriptionOverrides")}</SectionHeading>
              <SettingRow label={t("format.modeLabel")}>
                <SegmentedControl
                  value={overrides.transcriptionMode}
                  options={modeOptions}
                  disabled={disabled}
                  onChange={(v) => setOverride("transcriptionMode", v)}
                />
              </SettingRow>
              {overrides.transcriptionMode === "online" && (
                <SettingRow label={t("format.transcriptionModelOnline")}>{overrideSelect("onlineModel")}</SettingRow>
              )}
              {overrides.transcriptionMode === "offline" && (
                <SettingRow label={t("format.transcriptionModelOffline")}>{overrideSelect("offlineModel")}</SettingRow>
              )}
            </div>
            <Divider />
            <div className="flex flex-col gap-1">
              <SectionHeading>{t("format.translationOverrides")}</SectionHeading>
              <SettingRow label={t("format.translationLabel")}>
                <SegmentedControl
                  value={overrides.translationEnabled}
                  options={translationOptions}
                  disabled={disabled}
                  onChange={(v) => setOverride("translationEnabled", v)}
                />
              </SettingRow>
              <SettingRow label={t("format.modeLabel")}>
                <SegmentedControl
                  value={overrides.translationMode}
                  options={modeOptions}
                  disabled={disabled || translationOff}
                  onChange={(v) => setOverride("translationMode", v)}
                />
              </SettingRow>
              <SettingRow label={t("format.outputLanguage")}>
                {overrideSelect("outputLanguage", translationOff, (v) => t(`language.${v}`))}
              </SettingRow>
              {overrides.translationMode === "online" && (
                <SettingRow label={t("format.translationModelOnline")}>
                  {overrideSelect("onlineTranslationModel", translationOff)}
                </SettingRow>
              )}
              {overrides.translationMode === "offline" && (
                <SettingRow label={t("format.translationModelOffline")}>
                  {overrideSelect("offlineTranslationModel", translationOff)}
                </SettingRow>
              )}
            </div>
          </div>
        )}
      </div>
    </>
  );
}
