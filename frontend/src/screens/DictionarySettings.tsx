import { useEffect, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import { Plus } from "lucide-react";
import { Button, PageHeader, SectionDivider, TextInput } from "../components/controls";
import { confirmDialog } from "../components/ConfirmDialog";
import { ListActions, ListRow, ListTable } from "../components/RecordList";
import { useSubmitOnEnter } from "../components/submitOnEnter";
import { recordDate } from "../lib/format";
import { readFileText, saveCsvFile, takeChosenFile } from "../lib/textFiles";
import { useDictionaryStore } from "../stores/dictionaryStore";

const COLUMNS = "minmax(0,1fr) minmax(0,1fr) 140px 60px";

export function DictionarySettings() {
  const { t } = useTranslation();
  const entries = useDictionaryStore((s) => s.entries);
  const isLoading = useDictionaryStore((s) => s.isLoading);
  const [reading, setReading] = useState("");
  const [display, setDisplay] = useState("");

  useEffect(() => {
    void useDictionaryStore.getState().loadDictionary();
  }, []);

  const canAdd = reading.trim() !== "" && display.trim() !== "";
  const add = async () => {
    const r = reading.trim();
    const d = display.trim();
    if (!r || !d) return;
    await useDictionaryStore.getState().addEntry(r, d);
    setReading("");
    setDisplay("");
  };
  const enter = useSubmitOnEnter(() => void add());

  const importFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = takeChosenFile(e);
    if (!file) return;
    // Only the confirm button overwrites; every other answer skips the known readings.
    const overwrite = await confirmDialog(t("dictionary.importModeConfirm"));
    const text = await readFileText(file);
    if (!text) return;
    await useDictionaryStore.getState().importCsv(text, overwrite ? "overwrite" : "skip");
  };
  const exportFile = async () => {
    const csv = await useDictionaryStore.getState().exportCsv();
    if (csv) await saveCsvFile("Orevani_dictionary.csv", csv);
  };
  const clearAll = async () => {
    if (await confirmDialog(t("dictionary.clearConfirm"), { variant: "destructive" }))
      await useDictionaryStore.getState().clearAll();
  };
  const remove = async (id: string) => {
    if (await confirmDialog(t("dictionary.deleteConfirm"), { variant: "destructive" }))
      await useDictionaryStore.getState().deleteEntry(id);
  };

  return (
    <>
      <PageHeader title={t("dictionary.title")} subtitle={t("dictionary.subtitle")} />
      <SectionDivider />
      <div className="flex gap-2">
        <TextInput
          value={reading}
          placeholder={t("dictionary.readingPlaceholder")}
          onChange={(e) => setReading(e.target.value)}
          {...enter}
        />
        <TextInput
          value={display}
          placeholder={t("dictionary.displayPlaceholder")}
          onChange={(e) => setDisplay(e.target.value)}
          {...enter}
        />
        <Button
          variant="primary"
          icon={<Plus size={15} />}
          disabled={!canAdd}
          onClick={() => void add()}
          className="shrink-0"
        >
          {t("dictionary.add")}
        </Button>
      </div>
      {isLoading ? (
        <p className="animate-pulse text-[14px] text-text-secondary">{t("common.loading")}</p>
      ) : entries.length === 0 ? (
        <p className="py-6 text-center text-[14px] text-text-secondary">{t("dictionary.noEntries")}</p>
      ) : (
        <ListTable
          columns={COLUMNS}
          headers={[t("dictionary.readingHeader"), t("dictionary.displayHeader"), t("dictionary.dateAdded"), ""]}
        >
          {entries.map((e) => (
            <ListRow
              key={e.id}
              columns={COLUMNS}
              cells={[e.reading, e.display, recordDate(e.createdAt)]}
              deleteLabel={t("common.delete")}
              onDelete={() => void remove(e.id)}
            />
          ))}
        </ListTable>
      )}
      <ListActions
        labels={{ import: t("dictionary.import"), export: t("dictionary.export"), clearAll: t("dictionary.clearAll") }}
        empty={entries.length === 0}
        onFileChosen={(e) => void importFile(e)}
        onExport={() => void exportFile()}
        onClearAll={() => void clearAll()}
      />
    </>
  );
}
