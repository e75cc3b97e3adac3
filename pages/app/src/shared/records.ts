// The records the native side answers, in their JSON form.

export interface ComponentRecord {
  id: string;
  kind: "daily" | "project" | "note";
  title: string;
  positionX: number | null;
  positionY: number | null;
  width: number | null;
  height: number | null;
  expandedHeight: number | null;
  collapsed: boolean;
  locked: boolean;
  appearance: Record<string, unknown>;
  startDate: string | null;
  dueDate: string | null;
  body: string;
  closedAt: string | null;
  createdAt: string;
  updatedAt: string;
  contentUpdatedAt: string | null;
}

export interface TaskRecord {
  id: string;
  componentId: string;
  content: string;
  description: string;
  notes: string;
  sortOrder: number;
  completedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface ClosedProjectRecord {
  id: string;
  title: string;
  closedAt: string;
}

export interface StorageStatus {
  directory: string;
  databasePath: string;
  isDefault: boolean;
  available: boolean;
  message: string | null;
}

// The damaged database start-up went on using: the notice names the file,
// the problem and where the backups are.
export interface StoreDamage {
  message: string;
}

export interface StorageChangeResult {
  previousDatabasePath: string;
  databasePath: string;
  backupPath: string | null;
}

// A rich-text document as the editor stores it.
export type { RichNode as RichDocument } from "./rich-text/document";
import type { RichNode } from "./rich-text/document";

// Owner id, a colon and the field name, to the stored document.
export type TextFormats = Record<string, RichNode>;

export interface ComponentLayout {
  positionX?: number;
  positionY?: number;
  width?: number;
  height?: number;
}
