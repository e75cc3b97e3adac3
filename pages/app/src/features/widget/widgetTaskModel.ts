// The task list's bookkeeping that needs no page: edits, drafts, the row
// Enter asks for, and what a key no editor takes means for them.
import type { RichDocument, TaskRecord } from "../../shared/records";

export interface Draft {
  text: string;
  document: RichDocument;
}

export interface Edit {
  taskId: string;
  token: number;
  text: string;
  document: RichDocument;
}

// The row Enter asks for below the task it saved, from the key press until
// its editor is open.
export interface FollowUp {
  afterTaskId: string;
  abandoned: boolean;
  typed: string;
}

export interface EditError {
  taskId: string;
  message: string;
}

export const hasDetails = (task: TaskRecord | undefined) => !!task && (task.description !== "" || task.notes !== "");

export const withoutLast = (text: string) => [...text].slice(0, -1).join("");

// `list` with `created` placed after the task `afterTaskId`, or at the end.
export function insertCreated(list: readonly TaskRecord[], afterTaskId: string | null, created: TaskRecord): TaskRecord[] {
  const next = [...list];
  const anchor = afterTaskId === null ? -1 : next.findIndex((task) => task.id === afterTaskId);
  next.splice(afterTaskId === null ? next.length : anchor + 1, 0, created);
  return next;
}

export interface LooseKey {
  key: string;
  // A character that types, not a shortcut.
  typed: boolean;
  // Pressed where no field takes it.
  free: boolean;
  // Pressed on the row of the given task.
  onRow(taskId: string): boolean;
}

export interface RowsNow {
  pending: FollowUp | null;
  open: Edit | null;
  isFresh(taskId: string): boolean;
  isSaving(taskId: string): boolean;
}

export type KeyMeaning =
  | { kind: "abandon-next" }
  | { kind: "type-next"; typed: string }
  | { kind: "cancel-fresh"; taskId: string }
  | { kind: "type-fresh"; text: string };

// What a key no editor takes means: for the row Enter asked for while it is
// on its way, or for a fresh row whose editor has not the focus yet; null
// for a key that is none of the list's business.
export function looseKeyMeaning(key: LooseKey, rows: RowsNow): KeyMeaning | null {
  const { pending, open } = rows;
  if (pending && !pending.abandoned && (key.free || key.onRow(pending.afterTaskId))) {
    if (key.key === "Escape") return { kind: "abandon-next" };
    if (key.typed) return { kind: "type-next", typed: pending.typed + key.key };
    if (key.key === "Backspace") return { kind: "type-next", typed: withoutLast(pending.typed) };
    return null;
  }
  if (key.free && !pending && open && rows.isFresh(open.taskId) && !rows.isSaving(open.taskId)) {
    if (key.key === "Escape") return { kind: "cancel-fresh", taskId: open.taskId };
    if (key.typed) return { kind: "type-fresh", text: open.text + key.key };
    if (key.key === "Backspace") return { kind: "type-fresh", text: withoutLast(open.text) };
  }
  return null;
}
