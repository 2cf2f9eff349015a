// The list commands of the fake shell (rules, dictionary, history, format categories) and the file save,
// answered from in-memory tables so that screens can add, delete and reload as with the core.
import type {
  FormatCategory,
  HistoryEntry,
  ModelInfo,
  OllamaStatus,
  PromptRule,
  UserDictionaryEntry,
} from "../bindings/commands";

export interface FakeDataConfig {
  rules?: PromptRule[];
  dictionary?: UserDictionaryEntry[];
  /** Newest first, as the core keeps them. */
  history?: HistoryEntry[];
  /** In priority order. */
  categories?: FormatCategory[];
  /** Ids of the speech models already on disk. */
  downloadedModels?: string[];
  ollama?: Partial<OllamaStatus>;
}

export interface FakeData {
  rules: PromptRule[];
  dictionary: UserDictionaryEntry[];
  history: HistoryEntry[];
  categories: FormatCategory[];
  /** The speech model catalogue with its disk state; download_model leaves it alone (tests fire the events). */
  models: ModelInfo[];
  /** What ollama_get_status answers. */
  ollama: OllamaStatus;
  /** Contents handed to save_text_file, in call order. */
  savedFiles: { defaultName: string; content: string; filterName: string; filterExtensions: string[] }[];
}

const FIXED_TIME = "2025-03-01T23:59:59Z";
let counter = 0;
const newId = (prefix: string) => `${prefix}-${++counter}`;

export function historyEntry(fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: newId("h"),
    originalText: "",
    translatedText: null,
    outputText: fields.originalText ?? "",
    transcriptionLanguage: "ja",
    outputLanguage: null,
    transcriptionMode: "online",
    transcriptionModel: "gpt-4o-mini-transcribe",
    durationMs: 3000,
    createdAt: FIXED_TIME,
    ...fields,
  };
}

export function formatCategory(fields: Partial<FormatCategory> = {}): FormatCategory {
  return {
    id: newId("cat"),
    name: "",
    enabled: true,
    processPatterns: [],
    browserKeywords: [],
    formatPrompt: "",
    overrides: null,
    sortOrder: 0,
    createdAt: FIXED_TIME,
    ...fields,
  };
}

/** The core's checks of a category's fields; the refusal text, or null. */
function categoryRefusal(name: string, patterns: string[], keywords: string[], prompt: string): string | null {
  const chars = (s: string) => [...s].length;
  if (name.trim() === "") return "カテゴリ名を入力してください";
  if (chars(name) > 100) return "カテゴリ名は100文字以内で入力してください";
  if (chars(prompt) > 2000) return "フォーマットプロンプトは2000文字以内で入力してください";
  if (patterns.length > 50) return "プロセスパターンは50件以内で設定してください";
  if (keywords.length > 50) return "ブラウザキーワードは50件以内で設定してください";
  if (patterns.some((p) => chars(p) > 200)) return "プロセスパターンは1件200文字以内で入力してください";
  if (keywords.some((k) => chars(k) > 200)) return "ブラウザキーワードは1件200文字以内で入力してください";
  return null;
}

// The core's speech model catalogue: id, name, size in MB, engine.
const MODEL_CATALOG: [string, string, number, ModelInfo["engineType"]][] = [
  ["whisper-tiny", "Whisper Tiny", 75, "whisper"],
  ["whisper-base", "Whisper Base", 142, "whisper"],
  ["whisper-small", "Whisper Small", 487, "whisper"],
  ["whisper-medium", "Whisper Medium", 1500, "whisper"],
  ["whisper-large-v3-turbo", "Whisper Large v3 Turbo", 1600, "whisper"],
  ["whisper-large-v3", "Whisper Large v3", 3100, "whisper"],
  ["kotoba-whisper-v2", "Kotoba Whisper v2 (日本語特化)", 538, "whisper"],
  ["sensevoice-small", "SenseVoice Small", 160, "sense_voice"],
];

export function modelInfo(fields: Partial<ModelInfo> & { id: string }): ModelInfo {
  return {
    name: fields.id,
    filename: `${fields.id}.bin`,
    url: `https://models.invalid/${fields.id}`,
    sizeMb: 100,
    engineType: "whisper",
    isDirectory: false,
    isDownloaded: false,
    isDownloading: false,
    ...fields,
  };
}

const copyCategory = (c: FormatCategory): FormatCategory => JSON.parse(JSON.stringify(c));

export function createFakeData(config: FakeDataConfig = {}): FakeData {
  return {
    rules: [...(config.rules ?? [])],
    dictionary: [...(config.dictionary ?? [])],
    history: [...(config.history ?? [])],
    categories: (config.categories ?? []).map((c) => ({ ...c })),
    models: MODEL_CATALOG.map(([id, name, sizeMb, engineType]) =>
      modelInfo({
        id,
        name,
        sizeMb,
        engineType,
        isDirectory: engineType === "sense_voice",
        isDownloaded: (config.downloadedModels ?? []).includes(id),
      }),
    ),
    ollama: {
      binaryInstalled: false,
      serverRunning: false,
      modelAvailable: false,
      currentModel: "",
      formattingModelAvailable: false,
      ...(config.ollama ?? {}),
    },
    savedFiles: [],
  };
}

type Args = Record<string, unknown>;

function page(entries: HistoryEntry[], args: Args) {
  const offset = Number(args.offset);
  return { entries: entries.slice(offset, offset + Number(args.limit)), totalCount: entries.length };
}

function csvField(s: string): string {
  return /[",\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/** Answers of the data commands over `data`; failures are texts, as the core words them. */
export function fakeDataAnswers(data: FakeData): Record<string, (args: Args) => unknown> {
  const fail = (error: string) => ({ error });
  return {
    list_rules: () => data.rules.map((r) => ({ ...r })),
    add_rule: (a) => {
      const content = String(a.content);
      if ([...content].length > 1000) return fail("ルールは1000文字以内で入力してください");
      const sortOrder = Math.max(0, ...data.rules.map((r) => r.sortOrder)) + 1;
      const rule = { id: newId("rule"), content, sortOrder, createdAt: FIXED_TIME };
      data.rules.push(rule);
      return { ...rule };
    },
    delete_rule: (a) => {
      data.rules = data.rules.filter((r) => r.id !== a.id);
      return null;
    },
    clear_rules: () => {
      data.rules = [];
      return null;
    },

    list_dictionary: () => data.dictionary.map((e) => ({ ...e })),
    add_dictionary_entry: (a) => {
      const reading = String(a.reading);
      const display = String(a.display);
      if ([...reading].length > 256) return fail("読みは256文字以内で入力してください");
      if ([...display].length > 256) return fail("表記は256文字以内で入力してください");
      const entry = { id: newId("dict"), reading, display, createdAt: FIXED_TIME };
      data.dictionary.push(entry);
      return { ...entry };
    },
    delete_dictionary_entry: (a) => {
      data.dictionary = data.dictionary.filter((e) => e.id !== a.id);
      return null;
    },
    clear_dictionary: () => {
      data.dictionary = [];
      return null;
    },
    import_dictionary_csv: (a) => {
      const mode = String(a.mode);
      if (mode !== "overwrite" && mode !== "skip") return fail(`無効なインポートモード: ${mode}`);
      const stored: UserDictionaryEntry[] = [];
      for (const raw of String(a.csvContent).replace(/^\uFEFF/, "").split("\n")) {
        const line = raw.trim();
        const comma = line.indexOf(",");
        if (comma < 0) continue;
        const reading = line.slice(0, comma).trim();
        const display = line.slice(comma + 1).trim();
        if (!reading || !display) continue;
        if (data.dictionary.some((e) => e.reading === reading)) {
          if (mode === "skip") continue;
          data.dictionary = data.dictionary.filter((e) => e.reading !== reading);
        }
        const entry = { id: newId("dict"), reading, display, createdAt: FIXED_TIME };
        data.dictionary.push(entry);
        stored.push({ ...entry });
      }
      return stored;
    },
    export_dictionary_csv: () =>
      data.dictionary.map((e) => `${csvField(e.reading)},${csvField(e.display)}\n`).join(""),

    get_history: (a) => page(data.history, a),
    search_history: (a) => {
      const query = String(a.query);
      if ([...query].length > 200) return fail("検索クエリは200文字以内で入力してください");
      // LIKE '%query%' is case-insensitive for ASCII only.
      const fold = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
      const q = fold(query);
      const hit = (s: string | null) => s !== null && fold(s).includes(q);
      return page(
        data.history.filter((e) => hit(e.originalText) || hit(e.translatedText) || hit(e.outputText)),
        a,
      );
    },
    delete_history_entry: (a) => {
      data.history = data.history.filter((e) => e.id !== a.id);
      return null;
    },

    list_format_categories: () =>
      [...data.categories].sort((a, b) => a.sortOrder - b.sortOrder).map(copyCategory),
    add_format_category: (a) => {
      const name = String(a.name);
      const patterns = (a.processPatterns as string[]) ?? [];
      const keywords = (a.browserKeywords as string[]) ?? [];
      const prompt = String(a.formatPrompt);
      const refusal = categoryRefusal(name, patterns, keywords, prompt);
      if (refusal) return fail(refusal);
      const sortOrder = Math.max(0, ...data.categories.map((c) => c.sortOrder)) + 1;
      const category = formatCategory({ name, processPatterns: patterns, browserKeywords: keywords, formatPrompt: prompt, sortOrder });
      data.categories.push(category);
      return copyCategory(category);
    },
    update_format_category: (a) => {
      const c = a.category as FormatCategory;
      const refusal = categoryRefusal(c.name, c.processPatterns, c.browserKeywords, c.formatPrompt);
      if (refusal) return fail(refusal);
      // Like the core's UPDATE: the order and creation time stay, an unknown id changes nothing.
      data.categories = data.categories.map((old) =>
        old.id === c.id ? { ...copyCategory(c), sortOrder: old.sortOrder, createdAt: old.createdAt } : old,
      );
      return null;
    },
    delete_format_category: (a) => {
      data.categories = data.categories.filter((c) => c.id !== a.id);
      return null;
    },
    reorder_format_categories: (a) => {
      (a.orderedIds as string[]).forEach((id, i) => {
        const c = data.categories.find((x) => x.id === id);
        if (c) c.sortOrder = i + 1;
      });
      return null;
    },
    list_models: () => data.models.map((m) => ({ ...m })),
    download_model: () => null,
    cancel_model_download: () => null,
    delete_model: (a) => {
      for (const m of data.models) if (m.id === a.modelId) m.isDownloaded = false;
      return null;
    },
    detect_gpu: () => ({ available: false, name: null, vramMb: null }),
    ollama_get_status: () => ({ ...data.ollama }),
    ollama_download_binary: () => null,
    ollama_pull_model: () => null,
    ollama_cancel_operation: () => null,

    // What this platform answers.
    get_running_processes: () => [],
    get_browser_window_titles: () => [],

    save_text_file: (a) => {
      data.savedFiles.push({
        defaultName: String(a.defaultName),
        content: String(a.content),
        filterName: String(a.filterName),
        filterExtensions: (a.filterExtensions as string[]) ?? [],
      });
      return true;
    },
  };
}
