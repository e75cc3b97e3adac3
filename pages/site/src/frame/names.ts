import type { PeriodType } from "../logic/period";

export type DirtyKind = "settings" | "ai" | "annual" | "review" | "title";

// The close prompt walks the kinds in this order.
export const DIRTY_ORDER: DirtyKind[] = ["settings", "ai", "annual", "review", "title"];

export const DIRTY_NAMES: Record<DirtyKind, string> = {
  settings: "模块与年度设置",
  ai: "AI 模型设置",
  annual: "年度分析方向",
  review: "复盘分析方向",
  title: "页面标题",
};

export type Surface =
  | { kind: "overview" }
  | { kind: "settings" }
  | { kind: "ai-settings" }
  | { kind: "library" }
  | { kind: "drawer"; projectId: string }
  | { kind: "review" }
  | { kind: "pending" }
  | { kind: "direction" };

export type SyncState = "connecting" | "synced" | "offline";
export type PromptChoice = "continue" | "discard" | "save";

export interface ReviewSelection {
  type: PeriodType;
  year: number;
  index: number;
}
