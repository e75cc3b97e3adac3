// What the calendar window shows for a month: the 42 day cells with their
// holiday arrangement, the descriptions, the status line and the notice
// links, all computed from one snapshot of the native calendar.
import { isStrictDate, monthGrid, parseDate, type YearMonth } from "../../shared/date-field/dateRules";

export interface CalendarDay {
  date: string;
  name: string;
  isOffDay: boolean;
}

export interface CalendarYear {
  year: number;
  papers: string[];
  days: CalendarDay[];
}

export interface CalendarSnapshot {
  years: CalendarYear[];
  lastCheckedAt: string | null;
  lastUpdatedAt: string | null;
  nextCheckAt: string | null;
  updating: boolean;
  lastError: string | null;
}

export const EMPTY_SNAPSHOT: CalendarSnapshot = {
  years: [],
  lastCheckedAt: null,
  lastUpdatedAt: null,
  nextCheckAt: null,
  updating: false,
  lastError: null,
};

export const FIRST_MONTH: YearMonth = { year: 1900, month: 1 };
export const LAST_MONTH: YearMonth = { year: 2100, month: 12 };

export const inRange = (year: number) => year >= FIRST_MONTH.year && year <= LAST_MONTH.year;

export interface Arrangement {
  days: Map<string, CalendarDay>;
  yearsWithData: Set<number>;
}

// Native data is trusted for nothing: an entry with a bad date or a
// non-boolean flag is skipped, and a later year's entry for a date replaces
// an earlier year's.
export function arrangementOf(snapshot: CalendarSnapshot): Arrangement {
  const days = new Map<string, CalendarDay>();
  const yearsWithData = new Set<number>();
  const years = (Array.isArray(snapshot.years) ? snapshot.years : []).filter(
    (entry) => typeof entry?.year === "number" && Array.isArray(entry.days),
  );
  for (const entry of [...years].sort((a, b) => a.year - b.year)) {
    for (const day of entry.days) {
      if (typeof day?.date !== "string" || !isStrictDate(day.date)) continue;
      yearsWithData.add(entry.year);
      if (typeof day.isOffDay === "boolean") days.set(day.date, day);
    }
  }
  return { days, yearsWithData };
}

export type DayKind = "holiday" | "workday" | "weekend" | "weekday";

export interface DayCell {
  date: string;
  year: number;
  month: number;
  day: number;
  inMonth: boolean;
  isToday: boolean;
  isWeekend: boolean;
  holiday: CalendarDay | null;
  kind: DayKind;
}

function weekendOf(date: string): boolean {
  const { year, month, day } = parseDate(date);
  const at = new Date(0);
  at.setUTCFullYear(year, month - 1, day);
  const weekday = at.getUTCDay();
  return weekday === 0 || weekday === 6;
}

export function dayCell(date: string, shown: YearMonth, today: string, arrangement: Arrangement): DayCell {
  const { year, month, day } = parseDate(date);
  const holiday = arrangement.days.get(date) ?? null;
  const isWeekend = weekendOf(date);
  const kind: DayKind = holiday ? (holiday.isOffDay ? "holiday" : "workday") : isWeekend ? "weekend" : "weekday";
  return {
    date,
    year,
    month,
    day,
    inMonth: year === shown.year && month === shown.month,
    isToday: date === today,
    isWeekend,
    holiday,
    kind,
  };
}

export function monthCells(shown: YearMonth, today: string, arrangement: Arrangement): DayCell[] {
  return monthGrid(shown).map((date) => dayCell(date, shown, today, arrangement));
}

export function describeDay(cell: DayCell, arrangement: Arrangement): string {
  if (cell.holiday) return `${cell.holiday.name} · ${cell.holiday.isOffDay ? "假期休息" : "调休补班"}`;
  if (arrangement.yearsWithData.has(cell.year)) return cell.isWeekend ? "普通周末" : "普通工作日";
  return `${cell.isWeekend ? "周末" : "周中"} · ${cell.year} 年法定安排待更新`;
}

export function statusLine(loaded: boolean, shown: YearMonth, cells: DayCell[], arrangement: Arrangement): string {
  if (!loaded) return "正在读取法定安排…";
  if (arrangement.yearsWithData.has(shown.year)) return `${shown.year} 年法定安排已缓存`;
  const crossYear = cells.some((cell) => cell.inMonth && cell.holiday);
  return `${shown.year} 年法定安排待更新${crossYear ? " · 已展示已知跨年安排" : ""}`;
}

export function selectionTitle(cell: DayCell, shownYear: number): string {
  const year = cell.year === shownYear ? "" : `${cell.year} 年 `;
  return `${year}${cell.month} 月 ${cell.day} 日${cell.isToday ? " · 今天" : ""}`;
}

export interface NoticeLink {
  url: string;
  label: string;
}

// Only https notices are offered: the native side opens nothing else.
export function noticeLinks(snapshot: CalendarSnapshot, year: number): NoticeLink[] {
  const entry = (Array.isArray(snapshot.years) ? snapshot.years : []).find((candidate) => candidate?.year === year);
  const papers = Array.isArray(entry?.papers) ? entry.papers : [];
  const urls = [...new Set(papers.filter((paper) => typeof paper === "string" && /^https:\/\//i.test(paper)))];
  return urls.map((url, index) => ({
    url,
    label: `官方安排${urls.length > 1 ? ` ${index + 1}` : ""} ↗`,
  }));
}

const FOOTER_TIME = new Intl.DateTimeFormat("zh-CN", {
  timeZone: "Asia/Shanghai",
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

export function footerTime(value: string | null, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const time = Date.parse(value);
  return Number.isNaN(time) ? fallback : FOOTER_TIME.format(time);
}

export function isSnapshot(value: unknown): value is CalendarSnapshot {
  return typeof value === "object" && value !== null && Array.isArray((value as CalendarSnapshot).years);
}
