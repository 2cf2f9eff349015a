import { useEffect, useRef, useState } from "react";
import { Check, X } from "lucide-react";

export type ToastType = "success" | "error";
interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

let slot: ((message: string, type: ToastType) => void) | null = null;
let nextId = 1;

/** Shows a toast in the main window for 3 s; does nothing where no host is mounted. */
export function showToast(message: string, type: ToastType = "success"): void {
  slot?.(message, type);
}

export function ToastHost() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    slot = (message, type) => {
      const id = nextId++;
      setToasts((list) => [...list, { id, message, type }]);
      const timer = setTimeout(() => {
        pending.delete(timer);
        setToasts((list) => list.filter((t) => t.id !== id));
      }, 3000);
      pending.add(timer);
    };
    return () => {
      slot = null;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);
  if (toasts.length === 0) return null;
  return (
    <div className="fixed bottom-4 right-4 z-[9999] flex flex-col gap-2">
      {toasts.map((t) => (
        <div
          key={t.id}
          role="status"
          data-toast={t.type}
          className="animate-slide-in flex items-center gap-2 rounded-lg px-4 py-[10px] text-[13px] font-medium text-white shadow-lg"
          style={{ background: t.type === "error" ? "var(--color-red-500)" : "var(--color-green-600)" }}
        >
          {t.type === "error" ? <X size={14} /> : <Check size={14} />}
          <span>{t.message}</span>
        </div>
      ))}
    </div>
  );
}
