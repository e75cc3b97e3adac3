// The task detail window's state and the decisions taken on it that need no
// commands and no page: what counts as unsaved, what a switch request, a
// close and the window's own close do now, and which question is asked.
// Every change goes through `taskDetailReducer`.
import type { TaskRecord } from "../../shared/records";

export const TEXT_LIMIT = 100_000;

export interface TaskDetailState {
  shownId: string;
  task: TaskRecord | null;
  projectTitle: string;
  description: string;
  notes: string;
  loading: boolean;
  saving: boolean;
  saved: boolean;
  closing: boolean;
  saveDialog: boolean;
  revertDialog: boolean;
  error: string;
  pending: string | null;
}

export const initialState = (shownId: string): TaskDetailState => ({
  shownId,
  task: null,
  projectTitle: "",
  description: "",
  notes: "",
  loading: true,
  saving: false,
  saved: false,
  closing: false,
  saveDialog: false,
  revertDialog: false,
  error: "",
  pending: null,
});

export function isDirty({ task, description, notes }: TaskDetailState): boolean {
  return task !== null && (description !== (task.description ?? "") || notes !== (task.notes ?? ""));
}

// The texts of `task` as last saved, in the editors.
export const showing = (task: TaskRecord) => ({
  task,
  description: task.description ?? "",
  notes: task.notes ?? "",
});

// Every question closed, no switch waiting.
export const SETTLED = { saveDialog: false, revertDialog: false, pending: null } as const;

// A request for `taskId`: one for the shown task withdraws a switch asked
// for before, and keeps the edits.
export const requested = (s: TaskDetailState, taskId: string): Partial<TaskDetailState> =>
  taskId === s.shownId ? { pending: null, saveDialog: false } : { pending: taskId };

// The state on the way to showing `taskId`, before its load.
export const switchingTo = (taskId: string): Partial<TaskDetailState> => ({
  ...SETTLED,
  saved: false,
  task: null,
  shownId: taskId,
});

// What a waiting switch does now: nothing until the load or save under way
// ends, a question while edits are unsaved, else go ahead.
export function pendingStep(s: TaskDetailState): "none" | "wait" | "ask" | "go" {
  if (s.pending === null) return "none";
  if (s.loading || s.saving) return "wait";
  return isDirty(s) ? "ask" : "go";
}

// The close button, Escape and an outside click: ignored while saving.
export function closeStep(s: TaskDetailState): "ignore" | "ask" | "go" {
  if (s.saving) return "ignore";
  return isDirty(s) ? "ask" : "go";
}

// The window's close request, which may come from the application's exit: a
// close the page started goes ahead; one during a save is refused and gives
// up the exit.
export function windowCloseStep(s: TaskDetailState): "allow" | "refuse" | "ask" {
  if (s.closing) return "allow";
  if (s.saving) return "refuse";
  return isDirty(s) ? "ask" : "allow";
}

export type TaskDetailAction =
  | { type: "loading" }
  | { type: "loaded"; task: TaskRecord; projectTitle: string }
  | { type: "loadFailed"; error: string }
  | { type: "edit"; field: "description" | "notes"; text: string }
  // A `task-detail-request`, or the target the window was opened for.
  | { type: "request"; taskId: string }
  // The save question, before a switch (it replaces the revert question) or
  // before a close.
  | { type: "ask"; before: "switch" | "close" }
  | { type: "switch"; taskId: string }
  | { type: "closing" }
  | { type: "closeFailed"; error: string }
  | { type: "saving" }
  // A save from the question goes on to what it asked about; the save
  // button's save closes the question and keeps a switch asked for meanwhile.
  | { type: "saved"; task: TaskRecord; fromDialog: boolean }
  | { type: "saveFailed"; error: string }
  | { type: "keepEditing" }
  | { type: "openRevert" }
  | { type: "closeRevert" }
  | { type: "revert" };

export function taskDetailReducer(s: TaskDetailState, action: TaskDetailAction): TaskDetailState {
  switch (action.type) {
    case "loading":
      return { ...s, loading: true, error: "" };
    case "loaded":
      return { ...s, ...showing(action.task), projectTitle: action.projectTitle, loading: false };
    case "loadFailed":
      return { ...s, error: action.error, loading: false };
    case "edit":
      if (action.text.length > TEXT_LIMIT || s.saving) return s;
      return { ...s, [action.field]: action.text, saved: false };
    case "request":
      return { ...s, ...requested(s, action.taskId) };
    case "ask":
      return action.before === "switch" ? { ...s, revertDialog: false, saveDialog: true } : { ...s, saveDialog: true };
    case "switch":
      return { ...s, ...switchingTo(action.taskId) };
    case "closing":
      return { ...s, closing: true };
    case "closeFailed":
      return { ...s, closing: false, error: action.error };
    case "saving":
      return { ...s, saving: true, error: "" };
    case "saved":
      return {
        ...s,
        ...showing(action.task),
        saved: true,
        saving: false,
        saveDialog: action.fromDialog && s.saveDialog,
      };
    case "saveFailed":
      return { ...s, saveDialog: false, pending: null, error: action.error, saving: false };
    case "keepEditing":
      return { ...s, ...SETTLED };
    case "openRevert":
      return isDirty(s) && !s.saving ? { ...s, revertDialog: true } : s;
    case "closeRevert":
      return { ...s, revertDialog: false };
    case "revert":
      return s.task ? { ...s, ...showing(s.task), saved: false, error: "", revertDialog: false } : s;
  }
}

export interface DialogText {
  title: string;
  text: string;
  discard?: string;
  confirm: string;
}

export function dialogText(s: TaskDetailState): DialogText | null {
  if (s.saveDialog && s.pending !== null) {
    return { title: "保存后切换子项目？", text: "说明与备注还有未保存的内容。", discard: "放弃并切换", confirm: "保存并切换" };
  }
  if (s.saveDialog) {
    return { title: "保存后再关闭？", text: "说明与备注还有未保存的内容。", discard: "放弃修改", confirm: "保存并关闭" };
  }
  if (s.revertDialog) return { title: "还原未保存的修改？", text: "说明与备注将恢复到上次保存的内容。", confirm: "还原" };
  return null;
}
