import {
  forwardRef,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
} from "react";
import { Check, ChevronDown } from "lucide-react";

export interface Option<V = string> {
  value: V;
  label: string;
}

const fieldLook =
  "h-9 w-full rounded-[4px] border border-border bg-bg-input text-[14px] text-text-primary outline-none transition-colors hover:border-primary/40 focus:border-primary focus:shadow-[0_0_0_3px_rgb(0_117_222/0.1)] disabled:opacity-40";

export function Select(props: {
  value: string;
  options: Option[];
  onChange: (value: string) => void;
  width?: number | string;
  disabled?: boolean;
}) {
  return (
    <div className="relative" style={{ width: props.width ?? "100%" }}>
      <select
        className={`${fieldLook} appearance-none pl-3 pr-8`}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown
        size={14}
        className="pointer-events-none absolute right-[10px] top-1/2 -translate-y-1/2 text-text-secondary"
      />
    </div>
  );
}

export function Switch(props: { checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      disabled={props.disabled}
      onClick={() => {
        if (!props.disabled) props.onChange(!props.checked);
      }}
      className={`relative inline-flex h-7 w-12 shrink-0 items-center rounded-full transition-colors duration-200 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-primary/40 disabled:opacity-40 ${
        props.checked ? "bg-primary" : "bg-idle/60"
      }`}
    >
      <span
        className={`absolute left-[2px] h-6 w-6 rounded-full bg-white shadow-sm transition-transform duration-200 ${
          props.checked ? "translate-x-5" : "translate-x-0"
        }`}
      />
    </button>
  );
}

export function Checkbox(props: { checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={props.checked}
      disabled={props.disabled}
      onClick={() => {
        if (!props.disabled) props.onChange(!props.checked);
      }}
      className={`flex h-[18px] w-[18px] items-center justify-center rounded-[4px] border transition-colors disabled:opacity-40 ${
        props.checked ? "border-primary bg-primary" : "border-border bg-bg-input hover:border-primary/50"
      }`}
    >
      {props.checked && <Check size={12} strokeWidth={3} className="text-white" />}
    </button>
  );
}

export const TextInput = forwardRef<
  HTMLInputElement,
  InputHTMLAttributes<HTMLInputElement> & { icon?: ReactNode }
>(function TextInput({ icon, className, ...rest }, ref) {
  return (
    <div className="relative w-full">
      {icon && (
        <span className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-text-muted">{icon}</span>
      )}
      <input
        ref={ref}
        {...rest}
        className={`${fieldLook} placeholder:text-text-muted ${icon ? "pl-9" : "pl-3"} pr-3 ${className ?? ""}`}
      />
    </div>
  );
});

const buttonVariants = {
  primary: "bg-primary text-white hover:bg-primary-dark",
  secondary: "bg-black/5 text-primary hover:bg-black/8",
  danger: "bg-black/5 text-error hover:bg-error/10",
};

export function Button({
  variant = "secondary",
  icon,
  children,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: keyof typeof buttonVariants; icon?: ReactNode }) {
  return (
    <button
      type="button"
      {...rest}
      className={`inline-flex h-9 items-center justify-center gap-1.5 rounded-[4px] px-4 text-[15px] font-semibold transition-transform active:scale-90 disabled:cursor-not-allowed disabled:opacity-40 disabled:active:scale-100 ${buttonVariants[variant]} ${className ?? ""}`}
    >
      {icon}
      {children}
    </button>
  );
}

export function SegmentedControl<V extends string | boolean | null>(props: {
  value: V;
  options: Option<V>[];
  onChange: (v: V) => void;
  disabled?: boolean;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const [highlight, setHighlight] = useState<{ left: number; width: number } | null>(null);
  useLayoutEffect(() => {
    const i = props.options.findIndex((o) => o.value === props.value);
    const el = i >= 0 ? refs.current[i] : null;
    if (el) setHighlight({ left: el.offsetLeft, width: el.offsetWidth });
  }, [props.value, props.options]);
  return (
    <div
      className={`relative inline-flex rounded-[4px] bg-bg-surface p-[2px] ${props.disabled ? "pointer-events-none opacity-40" : ""}`}
    >
      <span
        className="absolute bottom-[2px] top-[2px] rounded-[4px] bg-primary shadow-sm transition-all duration-200"
        style={{ left: highlight?.left ?? 0, width: highlight?.width ?? 0 }}
      />
      {props.options.map((o, i) => (
        <button
          key={String(o.value)}
          type="button"
          ref={(el) => {
            refs.current[i] = el;
          }}
          disabled={props.disabled}
          aria-pressed={o.value === props.value}
          onClick={() => props.onChange(o.value)}
          className={`relative h-8 px-4 text-[14px] font-semibold transition-colors ${
            o.value === props.value ? "text-white" : "text-text-secondary hover:text-text-primary"
          }`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function SettingRow(props: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="grid min-h-12 grid-cols-[1fr_360px] items-center gap-4">
      <div className="text-[14px] text-text-primary">{props.label}</div>
      <div className="flex justify-end">{props.children}</div>
    </div>
  );
}

export function PageHeader(props: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <h1 className="text-[26px] font-bold leading-[1.23] tracking-[-0.625px] text-text-primary">{props.title}</h1>
      {props.subtitle != null && <p className="text-[14px] text-text-secondary">{props.subtitle}</p>}
    </div>
  );
}

export function SectionHeading(props: { children: ReactNode }) {
  return <h2 className="text-[14px] font-semibold text-text-primary">{props.children}</h2>;
}

export function Divider() {
  return <div className="h-px w-full bg-border-light" />;
}

export function SectionDivider() {
  return <div className="h-px w-full bg-border" />;
}
