// Saved project analyses as the detail window reads and shows them. The
// records come from stored AI answers of several generations, so every field
// is checked before it is shown.
import type { LauncherAiResults } from "../../shared/launcher/launcherApi";

export type AnalysisRecord = Record<string, unknown>;

const COLLECTIONS = ["analyses", "annualAnalyses", "periodReviews"];

export const ANALYSIS_SECTIONS: readonly (readonly [key: string, heading: string])[] = [
  ["processSuggestions", "推进建议"],
  ["goalAdjustments", "目标调整"],
  ["moduleImprovements", "模块建议"],
  ["goalProgress", "目标进展"],
  ["projectAlignment", "项目对齐"],
  ["gaps", "待补足"],
  ["adjustments", "调整建议"],
  ["moduleResults", "模块成果"],
  ["focusAlignment", "重点对齐"],
  ["deviations", "偏差"],
  ["nextDirections", "后续方向"],
  ["risks", "需要留意"],
  ["missingInformation", "待补充信息"],
  ["nextActions", "下一步"],
];

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The record an id "{collection}:{record key}" names; rejects with the text
// the window shows.
export function analysisRecord(results: LauncherAiResults, id: string): AnalysisRecord {
  const colon = id.indexOf(":");
  const collection = id.slice(0, colon);
  if (colon < 1 || !COLLECTIONS.includes(collection)) throw "无法识别这条分析记录";
  const records = (results as Record<string, unknown>)?.[collection];
  const key = id.slice(colon + 1);
  if (!isObject(records) || !Object.hasOwn(records, key) || records[key] === undefined) throw "这条分析记录已不存在";
  const record = records[key];
  if (!isObject(record)) throw "这条旧分析格式不完整，请在项目中重新分析";
  return record;
}

export function entryText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  if (Array.isArray(value) || typeof value !== "object") return String(value);
  return Object.entries(value)
    .map(([key, inner]) => `${key}：${entryText(inner)}`)
    .join(" · ");
}

export function analysisSections(record: AnalysisRecord): { heading: string; entries: string[] }[] {
  return ANALYSIS_SECTIONS.flatMap(([key, heading]) => {
    const entries = record[key];
    return Array.isArray(entries) && entries.length > 0 ? [{ heading, entries: entries.map(entryText) }] : [];
  });
}

const CREATED_DATE = new Intl.DateTimeFormat("zh-CN");

// Stored times are RFC 3339 or the database's "YYYY-MM-DD HH:MM:SS", which
// is UTC; WebKit reads the latter as nothing at all.
function createdDate(value: unknown): string {
  if (typeof value !== "string" && typeof value !== "number") return "";
  const text = typeof value === "string" && /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}(:\d{2})?$/.test(value) ? `${value.replace(" ", "T")}Z` : value;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? "" : CREATED_DATE.format(date);
}

export function analysisHeading(record: AnalysisRecord, componentTitle: string | undefined): string {
  const { periodKey, year } = record;
  const name = componentTitle
    ? componentTitle
    : typeof periodKey === "string" && periodKey
      ? `${periodKey} 复盘`
      : typeof year === "number" || (typeof year === "string" && year)
        ? `${year} 年`
        : "已保存的分析";
  return `${name} · ${createdDate(record.createdAt)}`;
}

export function analysisSummary(record: AnalysisRecord): string {
  const { summary } = record;
  return typeof summary === "string" && summary.trim() !== ""
    ? summary
    : "这条旧分析的概括格式不完整，请在项目中重新分析。";
}
