import { create } from "zustand";
import { commands, type HistoryEntry } from "../bindings/commands";
import { logger } from "../lib/logger";
import { attempt } from "./attempt";

export const HISTORY_PAGE_SIZE = 20;

interface HistoryState {
  entries: HistoryEntry[];
  totalCount: number;
  isLoading: boolean;
  /** The search in effect, untrimmed; empty for the whole history. */
  searchQuery: string;
  currentPage: number;
  totalPages: number;
  loadHistory: () => Promise<void>;
  searchHistory: (query: string) => Promise<void>;
  setPage: (page: number) => Promise<void>;
  deleteEntry: (id: string) => Promise<void>;
  copyToClipboard: (text: string) => Promise<void>;
}

// Loads overlap (a fast page change, a delete during a search); each is tagged and only the
// newest one's answer is taken, so a slow stale answer never replaces a newer page.
let newestLoad = 0;

/** The history page and search, for the whole life of the page. */
export const useHistoryStore = create<HistoryState>()((set, get) => ({
  entries: [],
  totalCount: 0,
  isLoading: false,
  searchQuery: "",
  currentPage: 1,
  totalPages: 1,

  async loadHistory() {
    const tag = ++newestLoad;
    set({ isLoading: true });
    const { searchQuery, currentPage } = get();
    const offset = (currentPage - 1) * HISTORY_PAGE_SIZE;
    const r = await attempt("History load failed:", () =>
      searchQuery !== ""
        ? commands.searchHistory(searchQuery, offset, HISTORY_PAGE_SIZE)
        : commands.getHistory(offset, HISTORY_PAGE_SIZE),
    );
    if (tag !== newestLoad) return;
    if (!r) {
      set({ isLoading: false });
      return;
    }
    const totalCount = Number(r.data.totalCount);
    const totalPages = Math.max(1, Math.ceil(totalCount / HISTORY_PAGE_SIZE));
    if (r.data.entries.length === 0 && currentPage > totalPages) {
      // The page is past the end (its last entry was deleted): show the last page instead.
      set({ currentPage: totalPages });
      return get().loadHistory();
    }
    set({ entries: r.data.entries, totalCount, totalPages, isLoading: false });
  },
  async searchHistory(query) {
    set({ searchQuery: query, currentPage: 1 });
    await get().loadHistory();
  },
  async setPage(page) {
    set({ currentPage: page });
    await get().loadHistory();
  },
  async deleteEntry(id) {
    if (await attempt("History entry delete failed:", () => commands.deleteHistoryEntry(id))) await get().loadHistory();
  },
  async copyToClipboard(text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      logger.error("Clipboard copy failed:", e);
    }
  },
}));
