import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronLeft, ChevronRight, Copy, Search, Timer, Trash2, X } from "lucide-react";
import type { HistoryEntry } from "../bindings/commands";
import { PageHeader } from "../components/controls";
import { confirmDialog } from "../components/ConfirmDialog";
import { durationSeconds, historyDate } from "../lib/format";
import { useHistoryStore } from "../stores/historyStore";

const SEARCH_DELAY_MS = 300;
const COLUMNS = "130px minmax(0,1fr) 60px 66px 56px";

const REGEXP_SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** The text with every case-insensitive occurrence of the query marked; plain text only, no markup. */
export function HighlightedText({ text, query }: { text: string; query: string }) {
  if (query.trim() === "") return <>{text}</>;
  const pattern = new RegExp(`(${query.replace(REGEXP_SPECIAL, "\\$&")})`, "gi");
  const lowerQuery = query.toLowerCase();
  return (
    <>
      {text.split(pattern).map((piece, i) =>
        piece.toLowerCase() === lowerQuery ? (
          <mark key={i} className="rounded-[2px] bg-[#fff08599] px-[2px] text-text-primary">
            {piece}
          </mark>
        ) : (
          piece
        ),
      )}
    </>
  );
}

function Clipped({ text, query, className }: { text: string; query: string; className?: string }) {
  return (
    <span title={text} className={`min-w-0 flex-1 truncate ${className ?? ""}`}>
      <HighlightedText text={text} query={query} />
    </span>
  );
}

export function HistoryRow(props: {
  entry: HistoryEntry;
  searchQuery: string;
  onCopy: (text: string) => void;
  onDelete: (id: string) => void;
}) {
  const { t } = useTranslation();
  const { entry, searchQuery } = props;
  const online = entry.transcriptionMode === "online";
  return (
    <div
      role="row"
      data-testid="history-row"
      className="group grid h-11 items-center gap-2 border-b border-border-light px-3 last:border-b-0 hover:bg-bg-hover"
      style={{ gridTemplateColumns: COLUMNS }}
    >
      <div role="cell" className="flex min-w-0 flex-col">
        <span className="text-[12px] tabular-nums text-text-primary">{historyDate(entry.createdAt)}</span>
        <span className="truncate text-[10px] text-text-muted">{entry.transcriptionModel}</span>
      </div>
      <div role="cell" className="flex min-w-0 items-center gap-2 text-[13px] text-text-primary">
        <Clipped text={entry.originalText} query={searchQuery} />
        {entry.translatedText !== null && (
          <>
            <span className="text-text-muted">|</span>
            <Clipped text={entry.translatedText} query={searchQuery} className="text-text-secondary" />
          </>
        )}
      </div>
      <div role="cell" className="flex items-center justify-center gap-1 text-[11px] tabular-nums text-text-muted">
        <Timer size={11} />
        <span data-testid="duration">
          {durationSeconds(entry.durationMs)}
          {t("history.secUnit")}
        </span>
      </div>
      <div role="cell" className="flex justify-center">
        <span
          className={`rounded-[4px] px-1.5 py-0.5 text-[10px] font-medium ${
            online ? "bg-primary-light text-primary" : "bg-[#ECFDF5] text-success"
          }`}
        >
          {online ? t("history.online") : t("history.offline")}
        </span>
      </div>
      <div
        role="cell"
        className="flex justify-end gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100"
      >
        <button
          type="button"
          title={t("history.copy")}
          aria-label={t("history.copy")}
          onClick={() => props.onCopy(entry.outputText)}
          className="flex h-6 w-6 items-center justify-center rounded-[4px] text-text-muted hover:bg-bg-hover hover:text-text-primary"
        >
          <Copy size={13} />
        </button>
        <button
          type="button"
          title={t("history.deleteBtn")}
          aria-label={t("history.deleteBtn")}
          onClick={() => props.onDelete(entry.id)}
          className="flex h-6 w-6 items-center justify-center rounded-[4px] text-text-muted hover:bg-red-50 hover:text-error"
        >
          <Trash2 size={13} />
        </button>
      </div>
    </div>
  );
}

export function HistoryView() {
  const { t } = useTranslation();
  const entries = useHistoryStore((s) => s.entries);
  const totalCount = useHistoryStore((s) => s.totalCount);
  const isLoading = useHistoryStore((s) => s.isLoading);
  const searchQuery = useHistoryStore((s) => s.searchQuery);
  const currentPage = useHistoryStore((s) => s.currentPage);
  const totalPages = useHistoryStore((s) => s.totalPages);
  const [input, setInput] = useState(() => useHistoryStore.getState().searchQuery);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    void useHistoryStore.getState().loadHistory();
    return () => clearTimeout(timer.current);
  }, []);

  const onInput = (value: string) => {
    setInput(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void useHistoryStore.getState().searchHistory(value), SEARCH_DELAY_MS);
  };
  const clearSearch = () => {
    setInput("");
    clearTimeout(timer.current);
    void useHistoryStore.getState().searchHistory("");
  };
  const remove = async (id: string) => {
    if (await confirmDialog(t("history.deleteConfirm"), { variant: "destructive" }))
      await useHistoryStore.getState().deleteEntry(id);
  };
  const store = useHistoryStore.getState();

  return (
    <div className="flex h-[calc(100vh-5rem)] min-h-0 flex-col gap-6">
      <div className="flex items-start justify-between gap-4">
        <PageHeader title={t("history.title")} subtitle={t("history.subtitle")} />
        <div className="relative h-9 w-64 shrink-0">
          <Search size={14} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-text-muted" />
          <input
            type="search"
            value={input}
            placeholder={t("history.searchPlaceholder")}
            onChange={(e) => onInput(e.target.value)}
            className="h-9 w-full rounded-[4px] border border-border bg-bg-input pl-9 pr-8 text-[14px] text-text-primary outline-none placeholder:text-text-muted focus:border-primary [&::-webkit-search-cancel-button]:hidden"
          />
          {input !== "" && (
            <button
              type="button"
              data-testid="search-clear"
              onClick={clearSearch}
              className="absolute right-2 top-1/2 flex h-5 w-5 -translate-y-1/2 items-center justify-center rounded-full text-text-muted hover:bg-bg-hover"
            >
              <X size={12} />
            </button>
          )}
        </div>
      </div>
      {isLoading ? (
        <div className="flex flex-1 items-center justify-center">
          <span className="animate-pulse text-[14px] text-text-secondary">{t("common.loading")}</span>
        </div>
      ) : entries.length === 0 ? (
        <div className="flex flex-1 items-center justify-center text-[14px] text-text-secondary">
          {searchQuery !== "" ? t("history.noSearchResults") : t("history.noHistory")}
        </div>
      ) : (
        <>
          <div role="table" className="flex min-h-0 flex-1 flex-col">
            <div
              role="row"
              className="grid h-9 shrink-0 items-center gap-2 rounded-t-[4px] border border-border bg-bg-surface px-3 text-[12px] font-semibold text-text-secondary"
              style={{ gridTemplateColumns: COLUMNS }}
            >
              <div role="columnheader">{t("history.dateHeader")}</div>
              <div role="columnheader">{t("history.contentHeader")}</div>
              <div role="columnheader" className="text-center">
                {t("history.duration")}
              </div>
              <div role="columnheader" className="text-center">
                {t("history.mode")}
              </div>
              <div role="columnheader" />
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto border-x border-b border-border">
              {entries.map((e) => (
                <HistoryRow
                  key={e.id}
                  entry={e}
                  searchQuery={searchQuery}
                  onCopy={(text) => void store.copyToClipboard(text)}
                  onDelete={(id) => void remove(id)}
                />
              ))}
            </div>
          </div>
          <div className="flex shrink-0 items-center justify-between text-[12px] text-text-secondary">
            <span data-testid="total-count">{t("history.totalCount", { count: totalCount })}</span>
            {totalPages > 1 && (
              <div className="flex items-center gap-3" data-testid="pager">
                <button
                  type="button"
                  disabled={currentPage <= 1}
                  onClick={() => void store.setPage(currentPage - 1)}
                  className="flex items-center gap-1 hover:text-text-primary disabled:opacity-30"
                >
                  <ChevronLeft size={14} />
                  {t("history.prev")}
                </button>
                <span data-testid="page-label">{t("history.page", { current: currentPage, total: totalPages })}</span>
                <button
                  type="button"
                  disabled={currentPage >= totalPages}
                  onClick={() => void store.setPage(currentPage + 1)}
                  className="flex items-center gap-1 hover:text-text-primary disabled:opacity-30"
                >
                  {t("history.next")}
                  <ChevronRight size={14} />
                </button>
              </div>
            )}
          </div>
        </>
      )}
    </div>
  );
}
