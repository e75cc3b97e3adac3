// The widget's task edits as they reach the native side: creating a task
// and opening it, committing an edit (with the row Enter asks for below
// it), and cancelling one. The state changes only through
// `taskEditsReducer`; keys and replies arrive between renders and decide on
// the state the last action left, which `read` answers.
import type { RichDocument, TaskRecord } from "../../shared/records";
import { failureText } from "../../shared/shell/failureText";
import type { TaskEditAction, TaskEditsState } from "./taskEditsState";
import { type Edit, hasDetails } from "./widgetTaskModel";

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
}

interface Edits {
  read: () => TaskEditsState;
  dispatch: (action: TaskEditAction) => void;
  port: TaskPort;
}

const find = ({ read }: Edits, taskId: string) => read().tasks.find((task) => task.id === taskId);

// A new empty task after `afterTaskId` (or last), opened for editing unless
// another edit began meanwhile. `followUp` is the token of the save whose
// Enter asked for the row, with what was typed for it on its way.
async function create(e: Edits, afterTaskId: string | null, followUp?: number) {
  const { read, dispatch, port } = e;
  if (read().creating) return;
  dispatch({ type: "creating", on: true });
  const tokenAtStart = read().editToken;
  try {
    const created = await port.createTask(afterTaskId);
    dispatch({ type: "created", taskId: created.id });
    try {
      await port.reload();
      port.showError("");
    } catch (error) {
      dispatch({ type: "placeCreated", afterTaskId, created });
      port.showError(`子项目已新增，列表读取失败：${failureText(error)}`);
    }
    if (followUp !== undefined && read().followUps.get(followUp)?.abandoned) {
      await dropAbandoned(e, created.id, followUp, tokenAtStart);
      return;
    }
    if (followUp !== undefined) dispatch({ type: "followUpTaken", token: followUp, createdId: created.id });
    if (read().editToken === tokenAtStart) dispatch({ type: "startEdit", taskId: created.id });
  } catch (error) {
    port.showError(failureText(error));
  } finally {
    dispatch({ type: "creating", on: false });
  }
}

// Escape came while the row was on its way: it goes again, now that it is
// stored.
async function dropAbandoned(e: Edits, createdId: string, followUp: number, tokenAtStart: number) {
  const { read, dispatch, port } = e;
  const afterTaskId = read().followUps.get(followUp)!.afterTaskId;
  dispatch({ type: "followUpTaken", token: followUp });
  if (read().editToken === tokenAtStart) dispatch({ type: "endEdit", taskId: afterTaskId });
  try {
    await port.deleteTask(createdId);
    dispatch({ type: "removed", taskId: createdId });
    await port.reload();
  } catch (error) {
    port.showError(`取消未完成：${failureText(error)}`);
  }
}

// Saves the open edit of `taskId`; with `enter` a new row follows it. An
// empty text deletes a fresh task without details and keeps the stored
// text of any other.
async function commit(e: Edits, taskId: string, enter: boolean) {
  const { read, dispatch, port } = e;
  const s = read();
  const current = s.edit;
  if (current?.taskId !== taskId || s.saving.has(taskId)) return;
  const draft = s.drafts.get(taskId);
  const raw = draft?.text ?? current.text;
  const text = raw.trim();
  const removable = s.fresh.has(taskId) && !hasDetails(find(e, taskId));
  if (text === "" && !removable) {
    dispatch({ type: "keepStored", taskId, enter });
    return;
  }
  const followUp = enter && text !== "";
  dispatch({ type: "saving", taskId, token: current.token, followUp });
  const document = draft?.document ?? current.document;
  try {
    try {
      if (text === "") await port.deleteTask(taskId);
      else await port.updateTaskContent(taskId, text, document);
    } catch (error) {
      const message = `内容未保存：${failureText(error)}`;
      dispatch({ type: "saveFailed", taskId, draft: { text: raw, document }, message });
      return;
    }
    await afterSave(e, current, text, followUp);
  } finally {
    dispatch({ type: "saveEnded", taskId, token: current.token });
  }
}

async function afterSave(e: Edits, edit: Edit, text: string, followUp: boolean) {
  const { read, dispatch, port } = e;
  const { taskId, token } = edit;
  dispatch({ type: "saved", taskId, text });
  const s = read();
  const stillCurrent = s.edit?.token === token;
  const row = followUp ? s.followUps.get(token) : undefined;
  if (row && stillCurrent && !row.abandoned) {
    await create(e, taskId, token);
    return;
  }
  if (stillCurrent) dispatch({ type: "endEdit", taskId });
  try {
    await port.reload();
  } catch (error) {
    port.showError(`操作已完成，列表读取失败：${failureText(error)}`);
  }
}

// Leaves the edit of `taskId` without saving: a fresh task still empty goes
// again; while the task saves, the row Enter asked for is not wanted.
async function cancel(e: Edits, taskId: string) {
  const { read, dispatch, port } = e;
  if (read().saving.has(taskId)) {
    dispatch({ type: "abandonNext", afterTaskId: taskId });
    return;
  }
  dispatch({ type: "cancel", taskId });
  const task = find(e, taskId);
  if (read().fresh.has(taskId) && task && task.content.trim() === "" && !hasDetails(task)) {
    try {
      await port.deleteTask(taskId);
      dispatch({ type: "removed", taskId });
      await port.reload();
    } catch (error) {
      dispatch({ type: "editError", error: { taskId, message: `取消未完成：${failureText(error)}` } });
    }
    return;
  }
  port.focusRow(taskId);
}

// What the page and the key path ask of the edits, on the state `read`
// answers and changed by `dispatch`.
export function taskEditCommands(
  read: () => TaskEditsState,
  dispatch: (action: TaskEditAction) => void,
  port: TaskPort,
) {
  const e: Edits = { read, dispatch, port };
  return {
    startEdit: (taskId: string) => dispatch({ type: "startEdit", taskId }),
    change: (taskId: string, text: string, document: RichDocument) =>
      dispatch({ type: "change", taskId, text, document }),
    commit: (taskId: string, enter: boolean) => commit(e, taskId, enter),
    commitOpenEdit: async () => {
      const open = read().edit;
      if (open) await commit(e, open.taskId, false);
    },
    cancel: (taskId: string) => cancel(e, taskId),
    create: (afterTaskId: string | null) => create(e, afterTaskId),
  };
}
