// Calendar-date rules shared by the calendar view and the date field. Dates
// are `YYYY-MM-DD` texts; all arithmetic runs on UTC calendar dates so no
// time zone can shift a day.

const DATE_SHAPE = /^(\d{4})-(\d{2})-(\d{2})$/;

export interface YearMonth {
  year: number;
  month: number;
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

export function formatDate(year: number, month: number, day: number): string {
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

function utcDate(year: number, month: number, day: number): Date {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date;
}

function fromUtc(date: Date): string {
  return formatDate(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate());
}

// Four digits, two, two; a real date (so 2025-02-29 fails).
export function isStrictDate(text: string): boolean {
  const match = DATE_SHAPE.exec(text);
  if (!match) return false;
  const [year, month, day] = match.slice(1).map(Number);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return fromUtc(utcDate(year, month, day)) === text;
}

export function parseDate(text: string): { year: number; month: number; day: number } {
  const [year, month, day] = text.split("-").map(Number);
  return { year, month, day };
}

export function todayInShanghai(now: Date = new Date()): string {
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZone: "Asia/Shanghai",
    year: "numeric",
    month: "numeric",
    day: "numeric",
  }).formatToParts(now);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return formatDate(part("year"), part("month"), part("day"));
}

export function shiftMonth({ year, month }: YearMonth, by: number): YearMonth {
  const index = year * 12 + (month - 1) + by;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export function addDays(date: string, days: number): string {
  const { year, month, day } = parseDate(date);
  return fromUtc(utcDate(year, month, day + days));
}

// The 42 days shown for a month, from the Monday on or before its first day.
export function monthGrid({ year, month }: YearMonth): string[] {
  const first = utcDate(year, month, 1);
  const offset = (first.getUTCDay() + 6) % 7;
  return Array.from({ length: 42 }, (_, index) => fromUtc(utcDate(year, month, 1 - offset + index)));
}
