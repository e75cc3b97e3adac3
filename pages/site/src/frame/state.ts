// The management page's state and the rules over it that need no server and
// no document: what counts as an unsaved edit, what a discard restores, how
// a configuration read is taken in, the review period after a type switch.
import { formatDateTime } from "../logic/dates";
import { settingsDirty } from "../logic/operations";
import { currentIndex, switchPeriodType } from "../logic/period";
import { emptyResults, type Results } from "../logic/results";
import { copy, enabledModules, type AiSettings, type AiState, type Config, type DirectionKind, type Snapshot } from "../logic/types";
import type { DirtyKind, ReviewSelection, Surface, SyncState } from "./names";

export type ProjectRun = { kind: "classify" | "analyze"; projectId: string };

export interface State {
  snapshot: Snapshot | null;
  snapshotRevision: string;
  config: Config | null;
  ai: AiState | null;
  results: Results;
  resultsLoaded: boolean;
  sync: SyncState;
  status: string;
  year: number;
  surface: Surface;
  reduceMotion: boolean;

  settingsDraft: Config | null;
  settingsBase: Config | null;
  conflict: boolean;

  titleEditing: boolean;
  titleText: string;
  titleBase: Config | null;

  aiDraft: AiSettings | null;
  aiBase: AiSettings | null;
  aiKey: string;
  aiConflict: boolean;
  aiSaving: boolean;

  annualDraft: string;
  annualBase: string;
  reviewDraft: string;
  reviewBase: string;

  savesInFlight: number;
  projectRun: ProjectRun | null;
  annualRunning: boolean;
  reviewRunning: boolean;
  review: ReviewSelection;

  toast: string | null;
  prompt: DirtyKind | null;
}

// The page before its first answer: connecting, on the overview, the review
// on the current month of `year`.
export function initialState(year: number, now: Date): State {
  return {
    snapshot: null,
    snapshotRevision: "",
    config: null,
    ai: null,
    results: emptyResults(),
    resultsLoaded: false,
    sync: "connecting",
    status: "正在连接Nimbrett待办",
    year,
    surface: { kind: "overview" },
    reduceMotion: false,
    settingsDraft: null,
    settingsBase: null,
    conflict: false,
    titleEditing: false,
    titleText: "",
    titleBase: null,
    aiDraft: null,
    aiBase: null,
    aiKey: "",
    aiConflict: false,
    aiSaving: false,
    annualDraft: "",
    annualBase: "",
    reviewDraft: "",
    reviewBase: "",
    savesInFlight: 0,
    projectRun: null,
    annualRunning: false,
    reviewRunning: false,
    review: { type: "month", year, index: currentIndex("month", year, now) },
    toast: null,
    prompt: null,
  };
}

// A save or an AI run under way: closing now would lose its answer.
export function busy(s: State): boolean {
  return s.savesInFlight > 0 || s.aiSaving || s.annualRunning || s.reviewRunning;
}

export function isDirty(s: State, kind: DirtyKind): boolean {
  switch (kind) {
    case "settings":
      return settingsDirty(s.settingsBase, s.settingsDraft);
    case "title":
      return s.titleEditing && s.titleText !== s.titleBase?.workspaceTitle;
    case "ai":
      return s.aiDraft !== null && (JSON.stringify(s.aiDraft) !== JSON.stringify(s.aiBase) || s.aiKey.trim() !== "");
    case "annual":
      return s.annualDraft !== s.annualBase;
    case "review":
      return s.reviewDraft !== s.reviewBase;
  }
}

// The AI dialog's draft back on `settings`, without a key typed.
export function aiDraftReset(settings: AiSettings | null): Partial<State> {
  return { aiDraft: copy(settings), aiBase: copy(settings), aiKey: "", aiConflict: false };
}

// What throwing away the unsaved edits of `kind` leaves.
export function discarded(s: State, kind: DirtyKind): Partial<State> {
  const config = s.config;
  switch (kind) {
    case "settings":
      return { settingsDraft: copy(config), settingsBase: copy(config), conflict: false };
    case "title":
      return { titleEditing: false, titleText: config?.workspaceTitle ?? "" };
    case "ai":
      return aiDraftReset(config?.ai ?? s.ai?.settings ?? null);
    case "annual":
    case "review": {
      const stored = config?.analysisDrafts?.[kind] ?? "";
      return { [`${kind}Draft`]: stored, [`${kind}Base`]: stored };
    }
  }
}

// Takes in a configuration from the server. A title being typed and a
// direction draft with edits keep what the user wrote; `resultsStale` says
// the configuration moved on, which dates the AI results.
export function adoptedConfig(s: State, answer: Config): { patch: Partial<State>; resultsStale: boolean } {
  const config: Config = { ...answer, workspaceTitle: answer.workspaceTitle || "工作模块" };
  const patch: Partial<State> = { config };
  if (!s.titleEditing) patch.titleText = config.workspaceTitle;
  for (const kind of ["annual", "review"] as DirectionKind[]) {
    if (s[`${kind}Draft`] !== s[`${kind}Base`]) continue;
    const stored = config.analysisDrafts?.[kind] ?? "";
    patch[`${kind}Draft`] = stored;
    patch[`${kind}Base`] = stored;
  }
  return { patch, resultsStale: s.config !== null && s.config.revision !== config.revision };
}

// The review period after a change of some of its parts; a new period type
// carries the index over to the period that holds it.
export function reviewAfter(current: ReviewSelection, review: Partial<ReviewSelection>): ReviewSelection {
  const type = review.type ?? current.type;
  const index =
    review.type && review.type !== current.type
      ? switchPeriodType(current.type, type, current.index)
      : (review.index ?? current.index);
  return { type, year: review.year ?? current.year, index };
}

// The stored configuration with the direction `kind` set to `text`.
export function withDirection(config: Config, kind: DirectionKind, text: string): Config {
  const next = copy(config);
  next.analysisDrafts = { ...next.analysisDrafts, [kind]: text };
  return next;
}

export function focusModules(s: State) {
  if (!s.config) return [];
  return enabledModules(s.config).filter((m) => m.focusYears.includes(s.year));
}

export function syncedText(s: State): string {
  return s.sync === "synced" && s.snapshot ? formatDateTime(s.snapshot.syncedAt) : s.status;
}
