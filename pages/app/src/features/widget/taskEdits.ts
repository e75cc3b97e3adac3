// The widget's task list as its edits change it: one edit at a time, drafts
// that outlive a failed save, fresh empty tasks that vanish when left empty,
// and the row Enter asks for below the task it saved. Keys and replies come
// between renders, so the state lives here in boxes read and changed at
// once; the page renders from it whenever the port hears it `changed`.
import type { RichDocument, TaskRecord, TextFormats } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { type Draft, type Edit, type EditError, type FollowUp, hasDetails, insertCreated } from "./widgetTaskModel";
import { failureText } from "../../shared/shell/failureText";

export const EMPTY_TEXT_KEPT = "名称不能为空，原内容已保留。";


export interface Box<T> {
  current: T;
}

// What the edits ask of the native side and of the page.
export interface TaskPort {
  createTask(afterTaskId: string | null): Promise<TaskRecord>;
  updateTaskContent(taskId: string, text: string, document: RichDocument): Promise<unknown>;
  deleteTask(taskId: string): Promise<unknown>;
  // Reads the list again; settles once the reload has applied or given way.
  reload(): Promise<unknown>;
  showError(text: string): void;
  // Gives the row's text the focus after its edit was cancelled.
  focusRow(taskId: string): void;
  // The state changed in a way the page shows.
  changed(): void;
}

export interface TaskEdits {
  tasks: Box<TaskRecord[]>;
  formats: Box<TextFormats>;
  // Raised by every load; a load applies only while it is the latest.
  loadNumber: Box<number>;
  edit: Box<Edit | null>;
  drafts: Box<Map<string, Draft>>;
  fresh: Box<Set<string>>;
  saving: Box<Set<string>>;
  followUp: Box<FollowUp | null>;
  creating: boolean;
  editError: EditError | null;
  editToken: number;
}

export const taskEdits = (): TaskEdits => ({
  tasks: { current: [] },
  formats: { current: {} },
  loadNumber: { current: 0 },
  edit: { current: null },
  drafts: { current: new Map() },
  fresh: { current: new Set() },
  saving: { current: new Set() },
  followUp: { current: null },
  creating: false,
  editError: null,
  editToken: 0,
});

const find = (s: TaskEdits, taskId: string) => s.tasks.current.find((task) => task.id === taskId);

function setEditError(s: TaskEdits, port: TaskPort, next: EditError | null) {
  s.editError = next;
  port.changed();
}

function clearEditErrorOf(s: TaskEdits, port: TaskPort, taskId: string) {
  if (s.editError?.taskId === taskId) setEditError(s, port, null);
}

function endEdit(s: TaskEdits, port: TaskPort) {
  s.edit.current = null;
  port.changed();
}

// The stored text of the task, or its draft where a save failed.
export function startEdit(s: TaskEdits, port: TaskPort, taskId: string) {
  const task = find(s, taskId);
  if (!task) return;
  const draft = s.drafts.current.get(taskId);
  s.edit.current = {
    taskId,
    token: ++s.editToken,
    text: draft?.text ?? task.content,
    document: draft?.document ?? s.formats.current[`${taskId}:content`] ?? documentFromText(task.content),
  };
  port.changed();
}

export function changeEdit(s: TaskEdits, taskId: string, text: string, document: RichDocument) {
  const current = s.edit.current;
  if (current?.taskId !== taskId || s.saving.current.has(taskId)) return;
  s.edit.current = { ...current, text, document };
  s.drafts.current.set(taskId, { text, document });
}

// A new empty task after `afterTaskId` (or last), opened for editing unless
// another edit began meanwhile. `pending` is the row Enter asked for, with
// what was typed for it while it was on its way.
export async function createTask(s: TaskEdits, port: TaskPort, afterTaskId: string | null, pending?: FollowUp) {
  if (s.creating) return;
  s.creating = true;
  port.changed();
  const tokenAtStart = s.editToken;
  try {
    const created = await port.createTask(afterTaskId);
    s.fresh.current.add(created.id);
    try {
      await port.reload();
      port.showError("");
    } catch (error) {
      // The new task shows even though the list could not be read.
      s.loadNumber.current += 1;
      s.tasks.current = insertCreated(s.tasks.current, afterTaskId, created);
      port.showError(`子项目已新增，列表读取失败：${failureText(error)}`);
    }
    if (pending?.abandoned) {
      await dropAbandoned(s, port, created.id, pending, tokenAtStart);
      return;
    }
    if (pending) {
      if (pending.typed !== "")
        s.drafts.current.set(created.id, { text: pending.typed, document: documentFromText(pending.typed) });
      if (s.followUp.current === pending) s.followUp.current = null;
    }
    if (s.editToken === tokenAtStart) startEdit(s, port, created.id);
  } catch (error) {
    port.showError(failureText(error));
  } finally {
    s.creating = false;
    port.changed();
  }
}

// Escape came while the row was on its way: it goes again, now that it is
// stored.
async function dropAbandoned(s: TaskEdits, port: TaskPort, createdId: string, pending: FollowUp, tokenAtStart: number) {
  if (s.followUp.current === pending) s.followUp.current = null;
  if (s.editToken === tokenAtStart && s.edit.current?.taskId === pending.afterTaskId) endEdit(s, port);
  try {
    await port.deleteTask(createdId);
    s.fresh.current.delete(createdId);
    await port.reload();
  } catch (error) {
    port.showError(`取消未完成：${failureText(error)}`);
  }
}

// Saves the open edit of `taskId`; with `enter` a new row follows it. An
// empty text deletes a fresh task without details and keeps the stored
// text of any other.
export async function commitEdit(s: TaskEdits, port: TaskPort, taskId: string, enter: boolean) {
  const current = s.edit.current;
  if (current?.taskId !== taskId || s.saving.current.has(taskId)) return;
  const task = find(s, taskId);
  const draft = s.drafts.current.get(taskId);
  const raw = draft?.text ?? current.text;
  const text = raw.trim();
  const removable = s.fresh.current.has(taskId) && !hasDetails(task);
  if (text === "" && !removable) {
    keepStored(s, port, current, task, enter);
    return;
  }
  s.saving.current.add(taskId);
  const pending: FollowUp | null = enter && text !== "" ? { afterTaskId: taskId, abandoned: false, typed: "" } : null;
  s.followUp.current = pending;
  port.changed();
  const document = draft?.document ?? current.document;
  try {
    try {
      if (text === "") await port.deleteTask(taskId);
      else await port.updateTaskContent(taskId, text, document);
    } catch (error) {
      s.drafts.current.set(taskId, { text: raw, document });
      setEditError(s, port, { taskId, message: `内容未保存：${failureText(error)}` });
      return;
    }
    await afterSave(s, port, current, text, pending);
  } finally {
    if (pending && s.followUp.current === pending) s.followUp.current = null;
    s.saving.current.delete(taskId);
    port.changed();
  }
}

// An empty name for a task that stays: its stored text comes back, in a
// fresh editor after Enter.
function keepStored(s: TaskEdits, port: TaskPort, current: Edit, task: TaskRecord | undefined, enter: boolean) {
  const { taskId } = current;
  s.drafts.current.delete(taskId);
  if (enter) {
    const stored = task?.content ?? "";
    s.edit.current = {
      ...current,
      token: ++s.editToken,
      text: stored,
      document: s.formats.current[`${taskId}:content`] ?? documentFromText(stored),
    };
  } else {
    s.edit.current = null;
  }
  setEditError(s, port, { taskId, message: EMPTY_TEXT_KEPT });
}

async function afterSave(s: TaskEdits, port: TaskPort, saved: Edit, text: string, pending: FollowUp | null) {
  const { taskId } = saved;
  s.fresh.current.delete(taskId);
  const typed = s.drafts.current.get(taskId);
  // Text typed while the save ran stays as a draft.
  if (text === "" || !typed || typed.text.trim() === text) s.drafts.current.delete(taskId);
  clearEditErrorOf(s, port, taskId);
  const stillCurrent = s.edit.current?.token === saved.token;
  if (pending && stillCurrent && !pending.abandoned) {
    await createTask(s, port, taskId, pending);
    return;
  }
  if (stillCurrent) endEdit(s, port);
  try {
    await port.reload();
  } catch (error) {
    port.showError(`操作已完成，列表读取失败：${failureText(error)}`);
  }
}

// What an exit would lose: the text of the open edit and of every draft a
// failed save left, trimmed as a save stores it, where it is not empty and
// differs from the stored text.
export function unsavedTexts(s: TaskEdits): { taskId: string; text: string }[] {
  const texts = new Map<string, string>();
  for (const [taskId, draft] of s.drafts.current) texts.set(taskId, draft.text);
  const open = s.edit.current;
  if (open) texts.set(open.taskId, s.drafts.current.get(open.taskId)?.text ?? open.text);
  const out: { taskId: string; text: string }[] = [];
  for (const [taskId, raw] of texts) {
    const text = raw.trim();
    if (text !== "" && text !== find(s, taskId)?.content) out.push({ taskId, text });
  }
  return out;
}

// Leaves the edit of `taskId` without saving: a fresh task still empty goes
// again; while the task saves, the row Enter asked for is not wanted.
export async function cancelEdit(s: TaskEdits, port: TaskPort, taskId: string) {
  if (s.saving.current.has(taskId)) {
    if (s.followUp.current?.afterTaskId === taskId) s.followUp.current.abandoned = true;
    return;
  }
  s.drafts.current.delete(taskId);
  if (s.edit.current?.taskId === taskId) endEdit(s, port);
  clearEditErrorOf(s, port, taskId);
  const task = find(s, taskId);
  if (s.fresh.current.has(taskId) && task && task.content.trim() === "" && !hasDetails(task)) {
    try {
      await port.deleteTask(taskId);
      s.fresh.current.delete(taskId);
      await port.reload();
    } catch (error) {
      setEditError(s, port, { taskId, message: `取消未完成：${failureText(error)}` });
    }
    return;
  }
  port.focusRow(taskId);
}
