import { useEffect, useRef, useState } from "react";

const BARS = 7;
const WEIGHTS = Array.from({ length: BARS }, (_, i) => 1 - (0.4 * Math.abs(i - 3)) / 3);

export function nextHeights(prev: number[], level: number, random: () => number = Math.random): number[] {
  return prev.map((h, i) => {
    const r = 0.7 + random() * 0.6;
    const target = 2 + level * WEIGHTS[i] * r * 10;
    return Math.min(12, Math.max(2, 0.3 * h + 0.7 * target));
  });
}

export function LevelMeter({ level }: { level: number }) {
  const [heights, setHeights] = useState<number[]>(() => Array(BARS).fill(2));
  const levelRef = useRef(level);
  levelRef.current = level;
  useEffect(() => {
    const timer = setInterval(() => setHeights((prev) => nextHeights(prev, levelRef.current)), 30);
    return () => clearInterval(timer);
  }, [level]);
  return (
    <div className="flex h-4 items-center gap-[2px]" data-testid="level-meter">
      {heights.map((h, i) => (
        <div
          key={i}
          className="w-[2px] rounded-full"
          style={{ height: `${h}px`, background: "#0075de", transition: "height 30ms linear" }}
        />
      ))}
    </div>
  );
}
