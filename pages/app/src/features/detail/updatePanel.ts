// What the update panel derives from the update status: which phases keep
// it busy, the download's percent and sizes, and which status it takes.

export type UpdatePhase =
  | "idle"
  | "checking"
  | "current"
  | "available"
  | "downloading"
  | "ready"
  | "preparing"
  | "awaiting-save"
  | "installing"
  | "error";

export interface UpdateStatus {
  currentVersion: string;
  phase: UpdatePhase;
  version: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  lastChecked: string | null;
  message: string;
  backupPath: string | null;
  revision: number;
}

const BUSY_PHASES: ReadonlySet<string> = new Set(["checking", "downloading", "preparing", "awaiting-save", "installing"]);

export function isBusyPhase(phase: string): boolean {
  return BUSY_PHASES.has(phase);
}

// A status is taken unless it is older than the one shown: two publications
// may arrive in either order, and a read may overtake an event.
export function acceptsStatus(lastRevision: number, next: UpdateStatus | null | undefined): next is UpdateStatus {
  return next != null && next.revision >= lastRevision;
}

// The whole percent of the download, or null while its size is unknown.
export function downloadPercent(downloaded: number, total: number | null): number | null {
  const size = total ?? 0;
  if (size <= 0) return null;
  return Math.min(100, Math.floor((downloaded / size) * 100));
}

export function sizeText(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function progressText(downloaded: number, total: number | null): string {
  const percent = downloadPercent(downloaded, total);
  if (percent === null) return sizeText(downloaded);
  return `${percent}% · ${sizeText(downloaded)} / ${sizeText(total ?? 0)}`;
}

// What this version brings, shown under a closed disclosure.
export const VERSION_NOTES = [
  "应用正式更名为Nimbrett待办。",
  "完善截屏权限申请、检查与恢复指引。",
  "支持在设置中检查、下载并安装更新。",
  "完善开机启动和重复启动处理。",
] as const;
