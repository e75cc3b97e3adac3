// The task list's keys and ties to the page: keys no editor takes, kept for
// the row they are meant for, and a task's detail opened beside its row.
import { useEffect } from "react";
import type { TaskRecord } from "../../shared/records";
import { getCurrentWindow } from "../../shared/shell/window";
import { widgetCommands } from "./api";
import { nextFollowUp, type TaskEditAction, type TaskEditsState } from "./taskEditsState";
import { looseKeyMeaning } from "./widgetTaskModel";
import { failureText } from "../../shared/shell/failureText";

const isTypedCharacter = (event: KeyboardEvent) =>
  [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;

// Keys no field takes: pressed on nothing in particular, or on a task row
// outside an editor that takes input.
const outsideAnyField = (target: EventTarget | null) =>
  target === null ||
  target === document.body ||
  target === document.documentElement ||
  (target instanceof Element &&
    target.closest(".task-row") !== null &&
    target.closest('.task-input [contenteditable="true"]') === null);
// Keys on the row of the given task, its editor included.
const onRowOf = (target: EventTarget | null, taskId: string) =>
  target instanceof Element && target.closest(`[data-task-id="${CSS.escape(taskId)}"]`) !== null;

export interface LooseKeyDeps {
  // The state as the last action left it: a key may come before the render
  // that follows an action.
  read: () => TaskEditsState;
  dispatch: (action: TaskEditAction) => void;
  cancel: (taskId: string) => Promise<void>;
}

export function useLooseKeys({ read, dispatch, cancel }: LooseKeyDeps) {
  // Keys no editor takes: those for the row Enter asked for while it is on
  // its way, and those for a new row whose editor has not the focus yet.
  useEffect(() => {
    const keyDown = (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229) return;
      const s = read();
      // The editor of the saved task may still take input until it is
      // drawn disabled; what is typed there now is for the row below.
      const meaning = looseKeyMeaning(
        {
          key: event.key,
          typed: isTypedCharacter(event),
          free: outsideAnyField(event.target),
          onRow: (taskId) => onRowOf(event.target, taskId),
        },
        {
          pending: nextFollowUp(s),
          open: s.edit,
          isFresh: (taskId) => s.fresh.has(taskId),
          isSaving: (taskId) => s.saving.has(taskId),
        },
      );
      if (!meaning) return;
      if (meaning.kind === "abandon-next") dispatch({ type: "abandonNext" });
      else if (meaning.kind === "type-next") dispatch({ type: "typeNext", typed: meaning.typed });
      else if (meaning.kind === "cancel-fresh") void cancel(meaning.taskId);
      else dispatch({ type: "typeFresh", text: meaning.text });
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", keyDown, true);
    return () => window.removeEventListener("keydown", keyDown, true);
  }, [cancel]);
}

export async function openTaskDetailBeside(task: TaskRecord, button: HTMLElement, showError: (text: string) => void) {
  const rect = button.getBoundingClientRect();
  const window = getCurrentWindow();
  try {
    const [scale, origin] = await Promise.all([window.scaleFactor(), window.outerPosition()]);
    await widgetCommands.openTaskDetail(task.id, {
      x: origin.x + rect.left * scale,
      y: origin.y + rect.top * scale,
      width: rect.width * scale,
      height: rect.height * scale,
    });
  } catch (error) {
    showError(failureText(error));
  }
}
