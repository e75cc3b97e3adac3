// The task detail window's life: loading one task, switching to another one
// only once unsaved edits are settled, saving, reverting and closing. The
// state changes only through `taskDetailReducer`. Native events, keys and the
// window's close request arrive between renders and decide on the state the
// last action left, so each action applies at once and the page renders
// from the result.
import { useState } from "react";
import type { ComponentRecord, TaskRecord } from "../../shared/records";
import { useReducerNow } from "../../shared/hooks/useReducerNow";
import { failureText } from "../../shared/shell/failureText";
import { taskDetailApi } from "./api";
import {
  closeStep,
  initialState,
  isDirty,
  pendingStep,
  taskDetailReducer,
  windowCloseStep,
  type TaskDetailAction,
  type TaskDetailState,
} from "./taskDetailState";

const MISSING_ID = "缺少子项目编号，请从项目中重新打开详情。";
const NOT_A_PROJECT_TASK = "说明与备注仅适用于项目中的子项目。";

export interface WindowPort {
  // Asks the shell to close the window after the page's fade.
  close(): Promise<void>;
  setTitle(title: string): Promise<void>;
}

// The task `id` with its project; it rejects with the text shown in place of
// the editors.
async function readProjectTask(id: string): Promise<{ task: TaskRecord; component: ComponentRecord }> {
  if (!id) throw MISSING_ID;
  const task = await taskDetailApi.getTask(id);
  const component = await taskDetailApi.getComponent(task.componentId);
  if (component.kind !== "project") throw NOT_A_PROJECT_TASK;
  return { task, component };
}

export type TaskDetail = ReturnType<typeof taskDetailCommands>;

// What the page and the native side ask of the window, on the state `read`
// answers and changed by `dispatch`.
export function taskDetailCommands(
  read: () => TaskDetailState,
  dispatch: (action: TaskDetailAction) => void,
  window: WindowPort,
) {
  // A load applies only while no later load started and the page is there.
  let generation = 0;

  const load = async () => {
    const ticket = ++generation;
    dispatch({ type: "loading" });
    try {
      const { task, component } = await readProjectTask(read().shownId);
      if (ticket !== generation) return;
      dispatch({ type: "loaded", task, projectTitle: component.title });
      window.setTitle(`${task.content || "子项目"} · 详情`).catch(() => {});
    } catch (error) {
      if (ticket !== generation) return;
      dispatch({ type: "loadFailed", error: failureText(error) });
    }
    settlePending();
  };

  const settlePending = () => {
    const step = pendingStep(read());
    if (step === "ask") dispatch({ type: "ask", before: "switch" });
    else if (step === "go") void proceed();
  };

  // Switches to the pending target, or closes the window.
  const proceed = async () => {
    const { pending } = read();
    if (pending !== null) {
      dispatch({ type: "switch", taskId: pending });
      return load();
    }
    dispatch({ type: "closing" });
    try {
      await window.close();
    } catch (error) {
      dispatch({ type: "closeFailed", error: failureText(error) });
      taskDetailApi.cancelQuit();
    }
  };

  const save = async (fromDialog: boolean) => {
    const { task, saving, description, notes } = read();
    if (!task || saving) return;
    dispatch({ type: "saving" });
    let goOn = false;
    try {
      const updated = await taskDetailApi.updateTaskDetails(task.id, description, notes);
      dispatch({ type: "saved", task: updated, fromDialog });
      taskDetailApi.announceSaved(updated.id, updated.componentId);
      if (fromDialog) goOn = true;
      else taskDetailApi.cancelQuit();
    } catch (error) {
      dispatch({ type: "saveFailed", error: failureText(error) });
      taskDetailApi.cancelQuit();
    }
    // A switch asked for while the save button's save ran follows it.
    if (goOn) await proceed();
    else settlePending();
  };

  return {
    read,
    dirty: () => isDirty(read()),
    load,
    // Drops every answer still out, for a page that goes away.
    dispose() {
      generation += 1;
    },
    edit(field: "description" | "notes", text: string) {
      dispatch({ type: "edit", field, text });
    },
    request(taskId: string) {
      dispatch({ type: "request", taskId });
      settlePending();
    },
    proceed,
    // The close button, Escape and an outside click.
    requestClose() {
      const step = closeStep(read());
      if (step === "ask") dispatch({ type: "ask", before: "close" });
      else if (step === "go") void proceed();
    },
    // The window's close request: answers whether the close may go ahead.
    allowWindowClose(): boolean {
      const step = windowCloseStep(read());
      if (step === "refuse") taskDetailApi.cancelQuit();
      else if (step === "ask") dispatch({ type: "ask", before: "close" });
      return step === "allow";
    },
    save,
    keepEditing() {
      dispatch({ type: "keepEditing" });
      taskDetailApi.cancelQuit();
    },
    openRevert: () => dispatch({ type: "openRevert" }),
    closeRevert: () => dispatch({ type: "closeRevert" }),
    revert: () => dispatch({ type: "revert" }),
    reload: () => void load(),
  };
}

export function useTaskDetail(shownId: string, window: WindowPort): [TaskDetailState, TaskDetail] {
  const [state, dispatch, read] = useReducerNow(taskDetailReducer, () => initialState(shownId));
  const [commands] = useState(() => taskDetailCommands(read, dispatch, window));
  return [state, commands];
}
