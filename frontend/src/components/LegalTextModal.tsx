import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { FileText, X } from "lucide-react";
import { openUrl } from "../bridge";
import { logger } from "../lib/logger";
import { Button } from "./controls";

const markdownComponents: Components = {
  a({ href, children }) {
    return (
      <button
        type="button"
        className="text-primary underline hover:text-primary-dark"
        onClick={() => {
          if (!href) return;
          openUrl(href).catch((e) => logger.warn("Failed to open link:", e));
        }}
      >
        {children}
      </button>
    );
  },
};

export function LegalTextModal(props: {
  open: boolean;
  title: string;
  content: string;
  format: string;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  const closeRef = useRef(props.onClose);
  closeRef.current = props.onClose;

  useEffect(() => {
    if (!props.open) {
      setShown(false);
      return;
    }
    const frame = requestAnimationFrame(() => setShown(true));
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey);
    };
  }, [props.open]);

  if (!props.open) return null;
  const markdown = props.format === "markdown";
  return (
    <div
      className={`fixed inset-0 z-50 flex items-center justify-center transition-colors duration-200 ${shown ? "bg-black/40" : "bg-transparent"}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        className={`flex max-h-[88vh] w-[min(820px,92vw)] flex-col rounded-xl border border-border bg-bg-page shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)] transition-all duration-200 ${
          shown ? "scale-100 opacity-100" : "scale-95 opacity-0"
        }`}
      >
        <div className="flex items-center gap-3 px-6 py-4">
          <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-primary/10">
            <FileText size={18} className="text-primary" />
          </div>
          <div className="min-w-0 flex-1">
            <div className="truncate text-[16px] font-semibold text-text-primary">{props.title}</div>
            <div className="text-[12px] text-text-muted">
              {markdown ? t("common.thirdPartyLicensesDesc") : t("common.eulaDesc")}
            </div>
          </div>
          <button
            type="button"
            aria-label={t("common.close")}
            onClick={props.onClose}
            className="flex h-8 w-8 items-center justify-center rounded-lg text-text-secondary hover:bg-bg-hover"
          >
            <X size={16} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto border-y border-border px-6 py-4">
          {markdown ? (
            <div className="legal-markdown text-[14px] leading-relaxed text-text-primary">
              <ReactMarkdown remarkPlugins={[remarkGfm]} components={markdownComponents}>
                {props.content}
              </ReactMarkdown>
            </div>
          ) : (
            <pre className="whitespace-pre-wrap break-words font-mono text-[12px] leading-relaxed text-text-primary">
              {props.content}
            </pre>
          )}
        </div>
        <div className="flex justify-end px-6 py-4">
          <Button variant="primary" onClick={props.onClose}>
            {t("common.close")}
          </Button>
        </div>
      </div>
    </div>
  );
}
