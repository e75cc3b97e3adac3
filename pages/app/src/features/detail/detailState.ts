// A detail window's state: the stored and the working launcher settings,
// what the window shows by kind, and its progress and message lines. Every
// change goes through `detailReducer`.
import { interactionOf, LAUNCHER_DEFAULTS, type LauncherSettings } from "../../shared/launcher/settings";
import type { ComponentRecord, StorageStatus, TaskRecord, TextFormats } from "../../shared/records";
import type { AnalysisRecord } from "./analysis";

export type DetailKind = "project" | "note" | "analyze" | "analysis" | "search" | "settings" | string;

export interface DetailState {
  saved: LauncherSettings;
  // The settings window's edited copy; other kinds keep it equal to `saved`.
  working: LauncherSettings;
  component: ComponentRecord | null;
  tasks: TaskRecord[];
  formats: TextFormats;
  items: ComponentRecord[];
  analysis: AnalysisRecord | null;
  storage: StorageStatus | null;
  loading: boolean;
  loaded: boolean;
  analyzing: boolean;
  saving: boolean;
  // The launch-at-login switch saves on its own; while it does, the window
  // counts as saving.
  autostartSaving: boolean;
  // The error line.
  message: string;
  // The footer's line after a save or a setting that applies at once.
  status: string;
}

export type DetailAction =
  // Plain values: the lines, progress ends, the analysis and storage status.
  | { type: "set"; patch: Partial<DetailState> }
  | { type: "loadStarted" }
  | { type: "settingsRead"; settings: LauncherSettings }
  // Settings saved somewhere else; `adopt` when the working copy follows.
  | { type: "settingsChanged"; settings: LauncherSettings; adopt: boolean }
  | { type: "componentRead"; component: ComponentRecord; formats: TextFormats; tasks: unknown }
  | { type: "itemsRead"; items: unknown }
  | { type: "analysisStarted" }
  | { type: "edited"; working: LauncherSettings }
  | { type: "saveStarted" }
  | { type: "saved"; settings: LauncherSettings };

export const INITIAL_DETAIL: DetailState = {
  saved: LAUNCHER_DEFAULTS,
  working: LAUNCHER_DEFAULTS,
  component: null,
  tasks: [],
  formats: {},
  items: [],
  analysis: null,
  storage: null,
  loading: true,
  loaded: false,
  analyzing: false,
  saving: false,
  autostartSaving: false,
  message: "",
  status: "",
};

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? value : []);

export function detailReducer(state: DetailState, action: DetailAction): DetailState {
  switch (action.type) {
    case "set":
      return { ...state, ...action.patch };
    case "loadStarted":
      return { ...state, loading: true, loaded: false, message: "" };
    case "settingsRead":
      return { ...state, saved: action.settings, working: action.settings };
    case "settingsChanged":
      return { ...state, saved: action.settings, working: action.adopt ? action.settings : state.working };
    case "componentRead":
      return { ...state, component: action.component, formats: action.formats, tasks: listOf(action.tasks) };
    case "itemsRead":
      return { ...state, items: listOf(action.items) };
    case "analysisStarted":
      return { ...state, analyzing: true, message: "" };
    case "edited":
      return { ...state, working: action.working, status: "" };
    case "saveStarted":
      return { ...state, saving: true, message: "", status: "" };
    case "saved":
      return { ...state, saved: action.settings, working: action.settings, status: "已保存，重启后也会保留" };
  }
}

const sameInteraction = (a: LauncherSettings, b: LauncherSettings) =>
  JSON.stringify(interactionOf(a)) === JSON.stringify(interactionOf(b));

// The settings window holds unsaved changes: only what a save would store
// counts, once the stored settings are read.
export function isDirty(state: DetailState, kind: DetailKind): boolean {
  return state.loaded && kind === "settings" && !sameInteraction(state.working, state.saved);
}

export const isAnalysisKind = (kind: DetailKind) => kind === "analysis" || kind === "analyze";

export function headerLabel(kind: DetailKind): string {
  if (kind === "note") return "笔记";
  if (kind === "project") return "项目";
  return "Nimbrett待办";
}

export function titleOf(kind: DetailKind, component: ComponentRecord | null): string {
  if (kind === "settings") return "应用设置";
  if (kind === "search") return "搜索与全部内容";
  if (isAnalysisKind(kind)) return "项目分析";
  return component?.title || "详情";
}

// The title is the component's own, with its formats, for a project or note.
export const showsComponentTitle = (kind: DetailKind) => kind !== "settings" && kind !== "search" && !isAnalysisKind(kind);
