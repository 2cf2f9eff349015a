import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle } from "lucide-react";

export interface ConfirmOptions {
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "destructive";
}
interface Request extends ConfirmOptions {
  id: number;
  message: string;
  settle: (ok: boolean) => void;
}

let slot: ((r: Request) => void) | null = null;
let nextId = 1;

/** Asks the user; true only for the confirm button. Without a host it answers false at once. */
export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const host = slot;
  if (!host) return Promise.resolve(false);
  return new Promise((resolve) => host({ id: nextId++, message, ...options, settle: resolve }));
}

export function ConfirmDialog() {
  const { t } = useTranslation();
  const [queue, setQueue] = useState<Request[]>([]);
  const confirmRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    slot = (r) => setQueue((q) => [...q, r]);
    return () => {
      slot = null;
    };
  }, []);
  const current = queue[0];
  const settle = (ok: boolean) => {
    if (!current) return;
    current.settle(ok);
    setQueue((q) => q.filter((r) => r.id !== current.id));
  };
  const settleRef = useRef(settle);
  settleRef.current = settle;
  useEffect(() => {
    if (!current) return;
    confirmRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        settleRef.current(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [current]);
  if (!current) return null;
  const destructive = current.variant === "destructive";
  return (
    <div
      className="fixed inset-0 z-[10000] flex items-center justify-center bg-black/40"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) settle(false);
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        className="flex w-[min(440px,92vw)] flex-col gap-5 rounded-xl border border-border bg-bg-page p-6 shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)]"
      >
        <div className="flex items-start gap-3">
          {destructive && (
            <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-error/10">
              <AlertTriangle size={18} className="text-error" />
            </div>
          )}
          <p className="whitespace-pre-line pt-2 text-[14px] text-text-primary">{current.message}</p>
        </div>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            onClick={() => settle(false)}
            className="h-9 rounded-lg border border-border px-4 text-[12px] font-medium text-text-secondary hover:bg-bg-hover active:scale-[0.97]"
          >
            {current.cancelLabel ?? t("common.cancel")}
          </button>
          <button
            ref={confirmRef}
            type="button"
            onClick={() => settle(true)}
            className={`h-9 rounded-lg px-4 text-[12px] font-medium text-white active:scale-[0.97] ${
              destructive ? "bg-error" : "bg-primary hover:bg-primary-dark"
            }`}
          >
            {current.confirmLabel ?? "OK"}
          </button>
        </div>
      </div>
    </div>
  );
}
