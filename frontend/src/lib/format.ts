// Date and duration texts of the list screens.

/** YYYY-MM-DD of a record's `createdAt`, the same in every time zone; unreadable values unchanged. */
export function recordDate(createdAt: string): string {
  const d = new Date(createdAt.slice(0, 10));
  return Number.isNaN(d.getTime()) ? createdAt : d.toISOString().slice(0, 10);
}

const two = (n: number) => String(n).padStart(2, "0");

/** "MM/DD HH:mm" in local time; unreadable values unchanged. */
export function historyDate(createdAt: string): string {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return createdAt;
  return `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Whole seconds, halves rounded up. */
export function durationSeconds(durationMs: number): number {
  return Math.round(durationMs / 1000);
}
