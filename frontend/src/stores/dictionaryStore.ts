import { create } from "zustand";
import { commands, type UserDictionaryEntry } from "../bindings/commands";
import { showExportFailed } from "../lib/textFiles";
import { attempt } from "./attempt";

export type ImportMode = "overwrite" | "skip";

interface DictionaryState {
  entries: UserDictionaryEntry[];
  isLoading: boolean;
  loadDictionary: () => Promise<void>;
  addEntry: (reading: string, display: string) => Promise<void>;
  deleteEntry: (id: string) => Promise<void>;
  clearAll: () => Promise<void>;
  importCsv: (csvContent: string, mode: ImportMode) => Promise<void>;
  /** The dictionary as CSV text, or undefined when the export failed. */
  exportCsv: () => Promise<string | undefined>;
}

/** The user dictionary, for the whole life of the page. */
export const useDictionaryStore = create<DictionaryState>()((set, get) => ({
  entries: [],
  isLoading: false,

  async loadDictionary() {
    set({ isLoading: true });
    const r = await attempt("Dictionary load failed:", () => commands.listDictionary());
    set(r ? { entries: r.data, isLoading: false } : { isLoading: false });
  },
  async addEntry(reading, display) {
    if (await attempt("Dictionary entry add failed:", () => commands.addDictionaryEntry(reading, display)))
      await get().loadDictionary();
  },
  async deleteEntry(id) {
    if (await attempt("Dictionary entry delete failed:", () => commands.deleteDictionaryEntry(id)))
      await get().loadDictionary();
  },
  async clearAll() {
    if (await attempt("Dictionary clear failed:", () => commands.clearDictionary())) await get().loadDictionary();
  },
  async importCsv(csvContent, mode) {
    if (await attempt("Dictionary import failed:", () => commands.importDictionaryCsv(csvContent, mode)))
      await get().loadDictionary();
  },
  async exportCsv() {
    return (await attempt("Dictionary export failed:", () => commands.exportDictionaryCsv(), showExportFailed))?.data;
  },
}));
