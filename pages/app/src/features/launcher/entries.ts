// The fan's lists: recent projects or notes from the launcher items, saved
// analyses from the AI results, and the counter line under the fan.
import type { LauncherAiResults } from "../../shared/launcher/launcherApi";
import type { ComponentRecord } from "../../shared/records";
import { VISIBLE_ROWS } from "./geometry";

export type FanMode = "project" | "note" | "analysis";

export const MODE_LABELS: Record<FanMode, string> = { project: "项目", note: "笔记", analysis: "分析" };

export interface FanEntry {
  id: string;
  title: string;
  kind: string;
  updatedAt: string;
  recordKey?: string;
  category?: string;
}

// Store times are "YYYY-MM-DD HH:MM:SS" in UTC; ISO texts with a "T" carry
// their own zone. Anything unreadable is the oldest time there is.
export function parseTimestamp(text: string): number {
  const time = Date.parse(text.includes("T") ? text : `${text.replace(" ", "T")}Z`);
  return Number.isNaN(time) ? 0 : time;
}

const UNTITLED: Record<string, string> = { project: "未命名项目", note: "未命名笔记" };

export function recentEntries(records: readonly ComponentRecord[], kind: "project" | "note"): FanEntry[] {
  const changedAt = (record: ComponentRecord) => record.contentUpdatedAt || record.updatedAt;
  return records
    .filter((record) => record.kind === kind && !record.closedAt)
    .sort(
      (a, b) =>
        parseTimestamp(changedAt(b)) - parseTimestamp(changedAt(a)) ||
        parseTimestamp(b.createdAt) - parseTimestamp(a.createdAt) ||
        a.id.localeCompare(b.id),
    )
    .map((record) => ({ id: record.id, title: record.title || UNTITLED[kind], kind, updatedAt: changedAt(record) }));
}

type SavedRecord = Record<string, unknown>;

const isObject = (value: unknown): value is SavedRecord =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const ANALYSIS_TITLES: Record<string, (record: SavedRecord, records: readonly ComponentRecord[]) => string> = {
  analyses: (record, records) =>
    `${records.find((item) => item.id === record.projectId)?.title || "项目"} · 分析`,
  annualAnalyses: (record) =>
    `${typeof record.year === "number" && Number.isFinite(record.year) ? record.year : ""} 年度分析`,
  periodReviews: (record) => `${typeof record.periodKey === "string" ? record.periodKey : ""} 复盘`,
};

export function analysisEntries(results: LauncherAiResults, records: readonly ComponentRecord[]): FanEntry[] {
  const entries: FanEntry[] = [];
  for (const [category, titleOf] of Object.entries(ANALYSIS_TITLES)) {
    const section = results?.[category];
    if (!isObject(section)) continue;
    for (const [recordKey, record] of Object.entries(section)) {
      if (!isObject(record)) continue;
      entries.push({
        id: `${category}:${recordKey}`,
        title: titleOf(record, records),
        kind: "analysis",
        updatedAt: typeof record.createdAt === "string" ? record.createdAt : "",
        recordKey,
        category,
      });
    }
  }
  return entries.sort(
    (a, b) => parseTimestamp(b.updatedAt) - parseTimestamp(a.updatedAt) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export function counterText(mode: FanMode, loading: boolean, count: number, firstRow: number): string {
  if (loading) return "正在展开…";
  if (count === 0) return `还没有${MODE_LABELS[mode]}`;
  return `${MODE_LABELS[mode]} · ${firstRow + 1}—${Math.min(firstRow + VISIBLE_ROWS, count)} / ${count}`;
}
