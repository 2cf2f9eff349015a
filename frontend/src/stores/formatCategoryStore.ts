import { create } from "zustand";
import { commands, type FormatCategory } from "../bindings/commands";
import { logger } from "../lib/logger";
import { attempt } from "./attempt";

interface FormatCategoryState {
  /** In priority order (ascending sortOrder). */
  categories: FormatCategory[];
  isLoading: boolean;
  loadCategories: () => Promise<void>;
  addCategory: (name: string, processPatterns: string[], browserKeywords: string[], formatPrompt: string) => Promise<void>;
  /** Null when stored, else the refusal as text (already logged), so that an editor can show it. */
  updateCategory: (category: FormatCategory) => Promise<string | null>;
  deleteCategory: (id: string) => Promise<void>;
  reorderCategories: (orderedIds: string[]) => Promise<void>;
}

/** The format categories, for the whole life of the page. */
export const useFormatCategoryStore = create<FormatCategoryState>()((set, get) => ({
  categories: [],
  isLoading: false,

  async loadCategories() {
    set({ isLoading: true });
    const r = await attempt("Format categories load failed:", () => commands.listFormatCategories());
    set(r ? { categories: r.data, isLoading: false } : { isLoading: false });
  },
  async addCategory(name, processPatterns, browserKeywords, formatPrompt) {
    const r = await attempt("Format category add failed:", () =>
      commands.addFormatCategory(name, processPatterns, browserKeywords, formatPrompt),
    );
    if (r) await get().loadCategories();
  },
  async updateCategory(category) {
    let error: unknown;
    try {
      const r = await commands.updateFormatCategory(category);
      if (r.status === "ok") {
        await get().loadCategories();
        return null;
      }
      error = r.error;
    } catch (e) {
      error = e;
    }
    logger.error("Format category update failed:", error);
    return String(error);
  },
  async deleteCategory(id) {
    if (await attempt("Format category delete failed:", () => commands.deleteFormatCategory(id)))
      await get().loadCategories();
  },
  async reorderCategories(orderedIds) {
    const before = get().categories;
    const byId = new Map(before.map((c) => [c.id, c]));
    const reordered = orderedIds.flatMap((id) => byId.get(id) ?? []);
    // Shown at once; the core numbers them 1, 2, 3... in this order.
    set({ categories: reordered });
    if (!(await attempt("Format category reorder failed:", () => commands.reorderFormatCategories(orderedIds))))
      set({ categories: before });
  },
}));
