// The tasks of a to-do list or project as the widget edits them, wired to
// the native side: the edits' state and rules, reloads of which only the
// latest applies, completion, and keys no editor takes, kept for the row
// they are meant for.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import type { ComponentRecord, RichDocument, TaskRecord, TextFormats } from "../../shared/records";
import { useReducerNow } from "../../shared/hooks/useReducerNow";
import { taskEditCommands } from "./taskEdits";
import { initialTaskEdits, isBusy, isQuietEdit, taskEditsReducer, unsavedTexts } from "./taskEditsState";
import { openTaskDetailBeside, useLooseKeys } from "./useLooseKeys";
import { loadTasks, useCompletion } from "./useTaskList";
import type { Edit, EditError } from "./widgetTaskModel";
import { failureText } from "../../shared/shell/failureText";

export interface Loaded {
  component?: ComponentRecord;
  tasks: TaskRecord[];
  formats: TextFormats;
}


export interface WidgetTasks {
  tasks: TaskRecord[];
  formats: TextFormats;
  edit: Edit | null;
  editError: EditError | null;
  creating: boolean;
  feedbackId: string | null;
  isSaving(taskId: string): boolean;
  isCompleting(taskId: string): boolean;
  hasUnsavedDraft(): boolean;
  // The text of every task whose open edit or kept draft differs from what
  // is stored, as it would be saved.
  unsavedTexts(): { taskId: string; text: string }[];
  busy(): boolean;
  // The first load with the component, or a reload of tasks and formats.
  load(withComponent: boolean): Promise<Loaded | null>;
  startEdit(taskId: string): void;
  change(taskId: string, text: string, document: RichDocument): void;
  commit(taskId: string, enter: boolean): Promise<void>;
  commitOpenEdit(): Promise<void>;
  cancel(taskId: string): Promise<void>;
  create(afterTaskId: string | null): Promise<void>;
  toggleCompleted(task: TaskRecord): Promise<void>;
  openDetail(task: TaskRecord, button: HTMLElement): Promise<void>;
  setFormat(key: string, document: RichDocument): void;
}

interface TaskOptions {
  api: PageApi;
  componentId: string;
  showError(text: string): void;
}

export function useWidgetTasks({ api, componentId, showError }: TaskOptions): WidgetTasks {
  const latest = useRef({ api, componentId, showError });
  latest.current = { api, componentId, showError };
  // Keys, replies and timers act between renders, on the state the last
  // action left: `read` answers it at once.
  const [state, dispatch, read] = useReducerNow(taskEditsReducer, initialTaskEdits, isQuietEdit);

  const load = useCallback((withComponent: boolean) => loadTasks(read, dispatch, latest, withComponent), []);
  const reload = useCallback(() => load(false), [load]);

  const edits = useMemo(
    () =>
      taskEditCommands(read, dispatch, {
        createTask: (afterTaskId) => latest.current.api.createTask(latest.current.componentId, "", afterTaskId),
        updateTaskContent: (taskId, text, document) => latest.current.api.updateTaskContent(taskId, text, document),
        deleteTask: (taskId) => latest.current.api.deleteTask(taskId),
        reload,
        showError: (text) => latest.current.showError(text),
        focusRow: (taskId) =>
          requestAnimationFrame(() =>
            document.querySelector<HTMLElement>(`[data-task-text="${CSS.escape(taskId)}"]`)?.focus(),
          ),
      }),
    [reload],
  );

  const toggleCompleted = useCompletion(dispatch, read, latest, reload);

  const openDetail = useCallback(
    (task: TaskRecord, button: HTMLElement) => openTaskDetailBeside(task, button, latest.current.showError),
    [],
  );

  useEffect(
    () =>
      onNativeEvent<{ componentId?: unknown } | null>("task-details-updated", (payload) => {
        if (payload?.componentId !== latest.current.componentId) return;
        reload().catch((error: unknown) => latest.current.showError(failureText(error)));
      }),
    [reload],
  );

  useLooseKeys({ read, dispatch, cancel: edits.cancel });

  return {
    ...edits,
    tasks: state.tasks,
    formats: state.formats,
    edit: state.edit,
    editError: state.editError,
    creating: state.creating,
    feedbackId: state.feedbackId,
    isSaving: (taskId) => read().saving.has(taskId),
    isCompleting: (taskId) => read().completing.has(taskId),
    hasUnsavedDraft: () => read().drafts.size > 0,
    unsavedTexts: () => unsavedTexts(read()),
    busy: () => isBusy(read()),
    load,
    toggleCompleted,
    openDetail,
    setFormat: (key, document) => dispatch({ type: "setFormat", key, document }),
  };
}
