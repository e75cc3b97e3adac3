export type Section = "classifications" | "analyses" | "annualAnalyses" | "periodReviews";
export const SECTIONS: Section[] = ["classifications", "analyses", "annualAnalyses", "periodReviews"];

export const LIST_MEMBERS: Record<Section, string[]> = {
  classifications: ["evidence"],
  analyses: ["processSuggestions", "goalAdjustments", "moduleImprovements", "risks", "missingInformation", "nextActions"],
  annualAnalyses: ["goalProgress", "projectAlignment", "gaps", "risks", "adjustments", "nextActions"],
  periodReviews: ["moduleResults", "focusAlignment", "deviations", "nextDirections", "missingInformation"],
};

export type ResultRecord = Record<string, unknown> & { createdAt: string };

export interface Results {
  classifications: Record<string, ResultRecord>;
  analyses: Record<string, ResultRecord>;
  annualAnalyses: Record<string, ResultRecord>;
  periodReviews: Record<string, ResultRecord>;
  freshness: Partial<Record<Section, Record<string, boolean>>>;
  formatIssueCount: number;
}

export const emptyResults = (): Results => ({
  classifications: {},
  analyses: {},
  annualAnalyses: {},
  periodReviews: {},
  freshness: {},
  formatIssueCount: 0,
});

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export const CLASSIFICATION_REVIEW_THRESHOLD = 0.65;

// Stored records come from model answers of older versions too: every member
// the views read is brought to its type here, and each repair is counted so
// the overview can invite a new run.
export function normaliseResults(answer: unknown): Results {
  const root = isObject(answer) ? answer : {};
  const results = emptyResults();
  let problems = typeof root.formatIssueCount === "number" ? root.formatIssueCount : 0;
  results.freshness = isObject(root.freshness) ? (root.freshness as Results["freshness"]) : {};

  for (const section of SECTIONS) {
    const stored = root[section];
    if (!isObject(stored)) continue;
    for (const [key, record] of Object.entries(stored)) {
      if (!isObject(record) || Object.keys(record).length === 0) {
        problems += 1;
        continue;
      }
      const next: Record<string, unknown> = { ...record };
      next.createdAt = typeof record.createdAt === "string" ? record.createdAt : "1970-01-01T00:00:00Z";
      for (const member of [...LIST_MEMBERS[section], "focusModuleIds"]) {
        if (!(member in record)) continue;
        const list = record[member];
        if (Array.isArray(list)) {
          next[member] = list.filter((item): item is string => typeof item === "string");
        } else {
          problems += 1;
          next[member] = [];
        }
      }
      if (section === "classifications") {
        next.moduleId = typeof record.moduleId === "string" ? record.moduleId : null;
        const confidence =
          typeof record.confidence === "number" && Number.isFinite(record.confidence)
            ? Math.min(1, Math.max(0, record.confidence))
            : 0;
        next.confidence = confidence;
        if (typeof record.reason !== "string") {
          problems += 1;
          next.reason = "旧归属建议格式不完整，请重新判断。";
        }
        next.needsReview = record.needsReview !== false || confidence < CLASSIFICATION_REVIEW_THRESHOLD;
      } else if (typeof record.summary !== "string") {
        problems += 1;
        next.summary = "旧分析格式不完整，请重新分析。";
      }
      results[section][key] = next as ResultRecord;
    }
  }
  results.formatIssueCount = problems;
  return results;
}

export const isStale = (results: Results, section: Section, key: string) => results.freshness[section]?.[key] === true;

// A record the page just made is current until the next read says otherwise.
export function withRecord(results: Results, section: Section, key: string, record: unknown): Results {
  const single = normaliseResults({ [section]: { [key]: record } });
  return {
    ...results,
    [section]: { ...results[section], ...single[section] },
    freshness: { ...results.freshness, [section]: { ...results.freshness[section], [key]: false } },
  };
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? (value as string[]) : []);

function latest(records: [string, ResultRecord][]): [string, ResultRecord] | null {
  let best: [string, ResultRecord] | null = null;
  for (const entry of records) if (!best || entry[1].createdAt > best[1].createdAt) best = entry;
  return best;
}

// The annual analysis made for exactly the current set of focus modules.
export function shownAnnualAnalysis(results: Results, year: number, focusIds: string[]) {
  const wanted = JSON.stringify([...focusIds].sort());
  return latest(
    Object.entries(results.annualAnalyses).filter(
      ([, r]) => r.year === year && JSON.stringify([...texts(r.focusModuleIds)].sort()) === wanted,
    ),
  );
}

export function shownReview(results: Results, periodType: string, periodKey: string) {
  return latest(
    Object.entries(results.periodReviews).filter(([, r]) => r.periodType === periodType && r.periodKey === periodKey),
  );
}
