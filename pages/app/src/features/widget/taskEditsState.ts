// The widget's task list and its edits: the tasks as last read, one editor
// at a time, drafts that outlive a failed save, fresh empty tasks that go
// again when left empty, the saves under way with the rows Enter asked for
// below them, and the completions. Every change goes through
// `taskEditsReducer`.
import type { RichDocument, TaskRecord, TextFormats } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { type Draft, type Edit, type EditError, type FollowUp, insertCreated } from "./widgetTaskModel";

export const EMPTY_TEXT_KEPT = "名称不能为空，原内容已保留。";

export interface TaskEditsState {
  tasks: TaskRecord[];
  formats: TextFormats;
  // Raised by every load; a load applies only while it is the latest.
  loadNumber: number;
  edit: Edit | null;
  // Raised by every editor opened, so that an edit tells a later one apart.
  editToken: number;
  drafts: ReadonlyMap<string, Draft>;
  // Created here and gone again when left empty.
  fresh: ReadonlySet<string>;
  saving: ReadonlySet<string>;
  // The rows Enter asked for, by the token of the edit whose save asked,
  // until that save ends; keys no editor takes go to the one of `nextRow`.
  followUps: ReadonlyMap<number, FollowUp>;
  nextRow: number | null;
  creating: boolean;
  editError: EditError | null;
  completing: ReadonlySet<string>;
  // The task showing that its completion changed.
  feedbackId: string | null;
}

export const initialTaskEdits = (): TaskEditsState => ({
  tasks: [],
  formats: {},
  loadNumber: 0,
  edit: null,
  editToken: 0,
  drafts: new Map(),
  fresh: new Set(),
  saving: new Set(),
  followUps: new Map(),
  nextRow: null,
  creating: false,
  editError: null,
  completing: new Set(),
  feedbackId: null,
});

export type TaskEditAction =
  | { type: "loadStarted" }
  // What the load `loadNumber` read, applied while it is the latest.
  | { type: "listed"; loadNumber: number; tasks?: TaskRecord[]; formats?: TextFormats }
  // A created task shows even though the list could not be read; any load
  // still out gives way.
  | { type: "placeCreated"; afterTaskId: string | null; created: TaskRecord }
  | { type: "creating"; on: boolean }
  | { type: "created"; taskId: string }
  // A fresh task deleted again.
  | { type: "removed"; taskId: string }
  | { type: "startEdit"; taskId: string }
  | { type: "change"; taskId: string; text: string; document: RichDocument }
  | { type: "endEdit"; taskId: string }
  // An empty name for a task that stays: its stored text comes back, in a
  // fresh editor after Enter.
  | { type: "keepStored"; taskId: string; enter: boolean }
  // The save of the edit `token`; with `followUp` a row is to follow below.
  | { type: "saving"; taskId: string; token: number; followUp: boolean }
  | { type: "saveFailed"; taskId: string; draft: Draft; message: string }
  | { type: "saved"; taskId: string; text: string }
  | { type: "saveEnded"; taskId: string; token: number }
  // The row Enter asked for is there: what was typed for it meanwhile
  // becomes its draft, unless it was abandoned.
  | { type: "followUpTaken"; token: number; createdId?: string }
  // Escape for the row Enter asked for (below `afterTaskId` only, if given).
  | { type: "abandonNext"; afterTaskId?: string }
  | { type: "typeNext"; typed: string }
  // A key for the open fresh row whose editor has not the focus yet.
  | { type: "typeFresh"; text: string }
  // Leaving the edit of a task without saving.
  | { type: "cancel"; taskId: string }
  | { type: "editError"; error: EditError | null }
  | { type: "setFormat"; key: string; document: RichDocument }
  | { type: "completing"; taskId: string; on: boolean }
  | { type: "feedback"; taskId: string | null };

// Changes that show nowhere as they happen: the editor shows its own text,
// and the row below is drawn only once it is created.
const QUIET = new Set<TaskEditAction["type"]>(["change", "typeNext", "abandonNext", "loadStarted"]);
export const isQuietEdit = (action: TaskEditAction) => QUIET.has(action.type);

const find = (s: TaskEditsState, taskId: string) => s.tasks.find((task) => task.id === taskId);

function withEntry<K, V>(map: ReadonlyMap<K, V>, key: K, value: V | undefined): ReadonlyMap<K, V> {
  if (value === undefined && !map.has(key)) return map;
  const next = new Map(map);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
}

function withMember<T>(set: ReadonlySet<T>, member: T, present: boolean): ReadonlySet<T> {
  if (set.has(member) === present) return set;
  const next = new Set(set);
  if (present) next.add(member);
  else next.delete(member);
  return next;
}

const errorCleared = (s: TaskEditsState, taskId: string) => (s.editError?.taskId === taskId ? null : s.editError);

// The row keys no editor takes go to, while it is on its way.
export const nextFollowUp = (s: TaskEditsState): FollowUp | null =>
  s.nextRow === null ? null : (s.followUps.get(s.nextRow) ?? null);

function withNextFollowUp(s: TaskEditsState, change: Partial<FollowUp>): TaskEditsState {
  const next = nextFollowUp(s);
  if (!next) return s;
  return { ...s, followUps: withEntry(s.followUps, s.nextRow!, { ...next, ...change }) };
}

function withoutFollowUp(s: TaskEditsState, token: number): Partial<TaskEditsState> {
  return { followUps: withEntry(s.followUps, token, undefined), nextRow: s.nextRow === token ? null : s.nextRow };
}

// The stored text of the task, or its draft where a save failed.
function startEdit(s: TaskEditsState, taskId: string): TaskEditsState {
  const task = find(s, taskId);
  if (!task) return s;
  const draft = s.drafts.get(taskId);
  const token = s.editToken + 1;
  const text = draft?.text ?? task.content;
  const document = draft?.document ?? s.formats[`${taskId}:content`] ?? documentFromText(task.content);
  return { ...s, editToken: token, edit: { taskId, token, text, document } };
}

function keepStored(s: TaskEditsState, taskId: string, enter: boolean): TaskEditsState {
  if (s.edit?.taskId !== taskId) return s;
  const stored = find(s, taskId)?.content ?? "";
  const editToken = enter ? s.editToken + 1 : s.editToken;
  const document = s.formats[`${taskId}:content`] ?? documentFromText(stored);
  return {
    ...s,
    editToken,
    edit: enter ? { ...s.edit, token: editToken, text: stored, document } : null,
    drafts: withEntry(s.drafts, taskId, undefined),
    editError: { taskId, message: EMPTY_TEXT_KEPT },
  };
}

// Text typed while the save ran stays as a draft; what the save stored
// needs none.
function saved(s: TaskEditsState, taskId: string, text: string): TaskEditsState {
  const typed = s.drafts.get(taskId);
  const stored = text === "" || !typed || typed.text.trim() === text;
  return {
    ...s,
    fresh: withMember(s.fresh, taskId, false),
    drafts: stored ? withEntry(s.drafts, taskId, undefined) : s.drafts,
    editError: errorCleared(s, taskId),
  };
}

function followUpTaken(s: TaskEditsState, token: number, createdId: string | undefined): TaskEditsState {
  const typed = s.followUps.get(token)?.typed ?? "";
  const draft = createdId !== undefined && typed !== "" ? { text: typed, document: documentFromText(typed) } : undefined;
  return {
    ...s,
    ...withoutFollowUp(s, token),
    drafts: draft ? withEntry(s.drafts, createdId!, draft) : s.drafts,
  };
}

export function taskEditsReducer(s: TaskEditsState, action: TaskEditAction): TaskEditsState {
  switch (action.type) {
    case "loadStarted":
      return { ...s, loadNumber: s.loadNumber + 1 };
    case "listed":
      if (action.loadNumber !== s.loadNumber) return s;
      return { ...s, tasks: action.tasks ?? s.tasks, formats: action.formats ?? s.formats };
    case "placeCreated":
      return { ...s, loadNumber: s.loadNumber + 1, tasks: insertCreated(s.tasks, action.afterTaskId, action.created) };
    case "creating":
      return s.creating === action.on ? s : { ...s, creating: action.on };
    case "created":
      return { ...s, fresh: withMember(s.fresh, action.taskId, true) };
    case "removed":
      return { ...s, fresh: withMember(s.fresh, action.taskId, false) };
    case "startEdit":
      return startEdit(s, action.taskId);
    case "change": {
      const { taskId, text, document } = action;
      if (s.edit?.taskId !== taskId || s.saving.has(taskId)) return s;
      return { ...s, edit: { ...s.edit, text, document }, drafts: withEntry(s.drafts, taskId, { text, document }) };
    }
    case "endEdit":
      return s.edit?.taskId === action.taskId ? { ...s, edit: null } : s;
    case "keepStored":
      return keepStored(s, action.taskId, action.enter);
    case "saving": {
      const { taskId, token, followUp } = action;
      const row = { afterTaskId: taskId, abandoned: false, typed: "" };
      return {
        ...s,
        saving: withMember(s.saving, taskId, true),
        followUps: followUp ? withEntry(s.followUps, token, row) : s.followUps,
        nextRow: followUp ? token : null,
      };
    }
    case "saveFailed":
      return {
        ...s,
        drafts: withEntry(s.drafts, action.taskId, action.draft),
        editError: { taskId: action.taskId, message: action.message },
      };
    case "saved":
      return saved(s, action.taskId, action.text);
    case "saveEnded":
      return { ...s, ...withoutFollowUp(s, action.token), saving: withMember(s.saving, action.taskId, false) };
    case "followUpTaken":
      return followUpTaken(s, action.token, action.createdId);
    case "abandonNext": {
      const next = nextFollowUp(s);
      if (!next || (action.afterTaskId !== undefined && next.afterTaskId !== action.afterTaskId)) return s;
      return withNextFollowUp(s, { abandoned: true });
    }
    case "typeNext":
      return withNextFollowUp(s, { typed: action.typed });
    case "typeFresh": {
      if (!s.edit) return s;
      const draft = { text: action.text, document: documentFromText(action.text) };
      return { ...s, edit: { ...s.edit, ...draft }, drafts: withEntry(s.drafts, s.edit.taskId, draft) };
    }
    case "cancel": {
      const { taskId } = action;
      const edit = s.edit?.taskId === taskId ? null : s.edit;
      return { ...s, edit, drafts: withEntry(s.drafts, taskId, undefined), editError: errorCleared(s, taskId) };
    }
    case "editError":
      return { ...s, editError: action.error };
    case "setFormat":
      return { ...s, formats: { ...s.formats, [action.key]: action.document } };
    case "completing":
      return { ...s, completing: withMember(s.completing, action.taskId, action.on) };
    case "feedback":
      return { ...s, feedbackId: action.taskId };
  }
}

// Saves, completions or a creation still under way.
export const isBusy = (s: TaskEditsState) => s.saving.size > 0 || s.completing.size > 0 || s.creating;

// What an exit would lose: the text of the open edit and of every draft a
// failed save left, trimmed as a save stores it, where it is not empty and
// differs from the stored text.
export function unsavedTexts(s: TaskEditsState): { taskId: string; text: string }[] {
  const texts = new Map<string, string>();
  for (const [taskId, draft] of s.drafts) texts.set(taskId, draft.text);
  const open = s.edit;
  if (open) texts.set(open.taskId, s.drafts.get(open.taskId)?.text ?? open.text);
  const out: { taskId: string; text: string }[] = [];
  for (const [taskId, raw] of texts) {
    const text = raw.trim();
    if (text !== "" && text !== find(s, taskId)?.content) out.push({ taskId, text });
  }
  return out;
}
