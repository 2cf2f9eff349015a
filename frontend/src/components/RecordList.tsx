// Pieces of the record lists of the rules and dictionary screens: the bordered table with a
// delete button per row, and the row of import, export and delete-all buttons under it.
import { useRef, type ChangeEvent, type ReactNode } from "react";
import { Download, Trash2, Upload } from "lucide-react";
import { Button } from "./controls";

export function ListTable(props: { columns: string; headers: ReactNode[]; children: ReactNode }) {
  return (
    <div className="overflow-hidden rounded-[4px] border border-border" role="table">
      <div
        role="row"
        className="grid h-9 items-center gap-3 border-b border-border bg-bg-surface px-4 text-[12px] font-semibold text-text-secondary"
        style={{ gridTemplateColumns: props.columns }}
      >
        {props.headers.map((h, i) => (
          <div role="columnheader" key={i}>
            {h}
          </div>
        ))}
      </div>
      {props.children}
    </div>
  );
}

/** One row; the delete button shows while the pointer is over the row (or it has focus). */
export function ListRow(props: {
  columns: string;
  cells: ReactNode[];
  deleteLabel: string;
  onDelete: () => void;
  disabled?: boolean;
}) {
  return (
    <div
      role="row"
      className="group grid h-12 items-center gap-3 border-b border-border-light px-4 text-[14px] text-text-primary last:border-b-0 hover:bg-bg-hover"
      style={{ gridTemplateColumns: props.columns }}
    >
      {props.cells.map((c, i) => (
        <div role="cell" key={i} className="min-w-0 truncate">
          {c}
        </div>
      ))}
      <div role="cell" className="flex justify-end">
        <button
          type="button"
          aria-label={props.deleteLabel}
          disabled={props.disabled}
          onClick={props.onDelete}
          className="flex h-8 w-8 items-center justify-center rounded-[4px] text-text-muted opacity-0 transition-opacity hover:bg-red-50 hover:text-error focus-visible:opacity-100 group-hover:opacity-100"
        >
          <Trash2 size={15} />
        </button>
      </div>
    </div>
  );
}

/** Import (through the file chooser, .csv files), export and, when given, delete-all, aligned to the right. */
export function ListActions(props: {
  labels: { import: string; export: string; clearAll?: string };
  empty: boolean;
  disabled?: boolean;
  onFileChosen: (e: ChangeEvent<HTMLInputElement>) => void;
  onExport: () => void;
  onClearAll?: () => void;
}) {
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <div className="flex justify-end gap-2">
      <input
        ref={fileInput}
        type="file"
        accept=".csv"
        className="hidden"
        data-testid="import-file"
        onChange={props.onFileChosen}
      />
      <Button icon={<Upload size={15} />} disabled={props.disabled} onClick={() => fileInput.current?.click()}>
        {props.labels.import}
      </Button>
      <Button icon={<Download size={15} />} disabled={props.disabled || props.empty} onClick={props.onExport}>
        {props.labels.export}
      </Button>
      {props.onClearAll && (
        <Button icon={<Trash2 size={15} />} disabled={props.disabled || props.empty} onClick={props.onClearAll}>
          {props.labels.clearAll}
        </Button>
      )}
    </div>
  );
}
