import { AlertTriangle, Info } from "lucide-react";

/** The one-line status panel at the top of the audio and translation screens. */
export function StatusBox(props: { warning?: boolean; text: string }) {
  const Icon = props.warning ? AlertTriangle : Info;
  return (
    <div
      data-testid="status-box"
      data-warning={props.warning || undefined}
      className={`flex items-center gap-2 rounded-lg border border-border bg-bg-surface px-4 py-3 text-[14px] ${
        props.warning ? "text-warning" : "text-text-secondary"
      }`}
    >
      <Icon size={16} className="shrink-0" />
      <span>{props.text}</span>
    </div>
  );
}
