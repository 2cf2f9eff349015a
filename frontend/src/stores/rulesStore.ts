import { create } from "zustand";
import { commands, type PromptRule } from "../bindings/commands";
import { attempt } from "./attempt";

interface RulesState {
  rules: PromptRule[];
  isLoading: boolean;
  loadRules: () => Promise<void>;
  addRule: (content: string) => Promise<void>;
  deleteRule: (id: string) => Promise<void>;
  clearAll: () => Promise<void>;
}

/** The global prompt rules, for the whole life of the page. */
export const useRulesStore = create<RulesState>()((set, get) => ({
  rules: [],
  isLoading: false,

  async loadRules() {
    set({ isLoading: true });
    const r = await attempt("Rules load failed:", () => commands.listRules());
    set(r ? { rules: r.data, isLoading: false } : { isLoading: false });
  },
  async addRule(content) {
    if (await attempt("Rule add failed:", () => commands.addRule(content))) await get().loadRules();
  },
  async deleteRule(id) {
    if (await attempt("Rule delete failed:", () => commands.deleteRule(id))) await get().loadRules();
  },
  async clearAll() {
    if (await attempt("Rules clear failed:", () => commands.clearRules())) await get().loadRules();
  },
}));
