import { enabledModules, type Config, type Snapshot } from "./types";

export type PeriodType = "month" | "quarter" | "year";

export interface Period {
  periodType: PeriodType;
  periodKey: string;
  startAt: string;
  endAt: string;
  label: string;
  year: number;
  index: number;
}

export function clampIndex(type: PeriodType, index: number): number {
  if (type === "year") return 1;
  const last = type === "month" ? 12 : 4;
  return Math.min(last, Math.max(1, Math.trunc(index) || 1));
}

export function switchPeriodType(from: PeriodType, to: PeriodType, index: number): number {
  if (from === "month" && to === "quarter") return Math.ceil(index / 3);
  if (from === "quarter" && to === "month") return (index - 1) * 3 + 1;
  return 1;
}

export function currentIndex(type: PeriodType, year: number, now = new Date()): number {
  if (year !== now.getFullYear()) return 1;
  if (type === "month") return now.getMonth() + 1;
  if (type === "quarter") return Math.ceil((now.getMonth() + 1) / 3);
  return 1;
}

const two = (n: number) => String(n).padStart(2, "0");

// Periods run from local midnight to local midnight; the server gets them as
// UTC instants.
export function period(type: PeriodType, year: number, rawIndex: number): Period {
  const index = clampIndex(type, rawIndex);
  const firstMonth = type === "month" ? index : type === "quarter" ? (index - 1) * 3 + 1 : 1;
  const months = type === "month" ? 1 : type === "quarter" ? 3 : 12;
  const start = new Date(year, firstMonth - 1, 1);
  const end = new Date(year, firstMonth - 1 + months, 1);
  const periodKey = type === "month" ? `${year}-${two(index)}` : type === "quarter" ? `${year}-Q${index}` : `${year}`;
  const label = type === "month" ? `${year} 年 ${index} 月` : type === "quarter" ? `${year} 年第 ${index} 季度` : `${year} 年`;
  return { periodType: type, periodKey, startAt: start.toISOString(), endAt: end.toISOString(), label, year, index };
}

function instant(text: string | null | undefined): number | null {
  if (typeof text !== "string") return null;
  const iso = text.includes("T") ? text : `${text.replace(" ", "T")}Z`;
  const time = new Date(iso).getTime();
  return Number.isNaN(time) ? null : time;
}

export function inPeriod(text: string | null | undefined, p: Pick<Period, "startAt" | "endAt">): boolean {
  const t = instant(text);
  return t !== null && Date.parse(p.startAt) <= t && t < Date.parse(p.endAt);
}

export interface ModuleCount {
  moduleId: string | null;
  moduleName: string;
  count: number;
}

export interface PeriodStats {
  periodType: PeriodType;
  periodKey: string;
  startAt: string;
  endAt: string;
  completedCount: number;
  createdCount: number;
  completedTaskCount: number;
  unclassifiedCount: number;
  focusCompletedCount: number;
  focusAlignmentRate: number | null;
  moduleCounts: ModuleCount[];
  completedProjectIds: string[];
}

export function periodStats(snapshot: Snapshot, config: Config, p: Period): PeriodStats {
  const enabled = new Map(enabledModules(config).map((m) => [m.id, m]));
  const completed = snapshot.projects.filter((project) => inPeriod(project.closedAt, p));
  const perModule = new Map<string, number>();
  let unclassified = 0;
  let focus = 0;
  for (const project of completed) {
    const module = enabled.get(config.assignments[project.id]);
    if (!module) {
      unclassified += 1;
      continue;
    }
    perModule.set(module.id, (perModule.get(module.id) ?? 0) + 1);
    if (module.focusYears.includes(p.year)) focus += 1;
  }
  const moduleCounts: ModuleCount[] = config.modules
    .filter((m) => enabled.has(m.id))
    .map((m) => ({ moduleId: m.id, moduleName: m.name || "未命名模块", count: perModule.get(m.id) ?? 0 }));
  if (unclassified > 0) moduleCounts.push({ moduleId: null, moduleName: "待归类", count: unclassified });
  return {
    periodType: p.periodType,
    periodKey: p.periodKey,
    startAt: p.startAt,
    endAt: p.endAt,
    completedCount: completed.length,
    createdCount: snapshot.projects.filter((project) => inPeriod(project.createdAt, p)).length,
    completedTaskCount: snapshot.projects.reduce(
      (sum, project) => sum + project.tasks.filter((task) => inPeriod(task.completedAt, p)).length,
      0,
    ),
    unclassifiedCount: unclassified,
    focusCompletedCount: focus,
    focusAlignmentRate: completed.length === 0 ? null : Math.round((focus / completed.length) * 100),
    moduleCounts,
    completedProjectIds: completed.map((project) => project.id),
  };
}
