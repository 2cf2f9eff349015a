/** A range input whose track is filled in the primary colour up to the value. */
export function RangeSlider(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  minLabel?: string;
  maxLabel?: string;
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  const share = ((props.value - props.min) / (props.max - props.min)) * 100;
  const fill = props.disabled
    ? undefined
    : `linear-gradient(to right, var(--color-primary) 0%, var(--color-primary) ${share}%, var(--color-border) ${share}%, var(--color-border) 100%)`;
  return (
    <div className={`flex flex-col gap-1 ${props.disabled ? "opacity-40" : ""}`}>
      <input
        type="range"
        className="slider-input h-1.5 w-full cursor-pointer rounded-full disabled:cursor-default"
        min={props.min}
        max={props.max}
        step={props.step ?? 1}
        value={props.value}
        disabled={props.disabled}
        style={{ background: fill }}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      {(props.minLabel || props.maxLabel) && (
        <div className="flex justify-between text-[12px] text-text-muted">
          <span>{props.minLabel}</span>
          <span>{props.maxLabel}</span>
        </div>
      )}
    </div>
  );
}
