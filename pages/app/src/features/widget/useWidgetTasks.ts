// The tasks of a to-do list or project as the widget edits them, wired to
// the native side: the edits' state and rules, reloads of which only the
// latest applies, completion, and keys no editor takes, kept for the row
// they are meant for.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import type { ComponentRecord, RichDocument, TaskRecord, TextFormats } from "../../shared/records";
import {
  cancelEdit,
  changeEdit,
  commitEdit,
  createTask,
  startEdit,
  type TaskPort,
  taskEdits,
  unsavedTexts,
} from "./taskEdits";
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
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const latest = useRef({ api, componentId, showError });
  latest.current = { api, componentId, showError };
  const [state] = useState(taskEdits);

  const load = useCallback((withComponent: boolean) => loadTasks(state, latest, rerender, withComponent), []);
  const reload = useCallback(() => load(false), [load]);

  const edits = useMemo(() => {
    const port: TaskPort = {
      createTask: (afterTaskId) => latest.current.api.createTask(latest.current.componentId, "", afterTaskId),
      updateTaskContent: (taskId, text, document) => latest.current.api.updateTaskContent(taskId, text, document),
      deleteTask: (taskId) => latest.current.api.deleteTask(taskId),
      reload,
      showError: (text) => latest.current.showError(text),
      focusRow: (taskId) =>
        requestAnimationFrame(() =>
          document.querySelector<HTMLElement>(`[data-task-text="${CSS.escape(taskId)}"]`)?.focus(),
        ),
      changed: rerender,
    };
    return {
      startEdit: (taskId: string) => startEdit(state, port, taskId),
      change: (taskId: string, text: string, document: RichDocument) => changeEdit(state, taskId, text, document),
      commit: (taskId: string, enter: boolean) => commitEdit(state, port, taskId, enter),
      commitOpenEdit: async () => {
        if (state.edit.current) await commitEdit(state, port, state.edit.current.taskId, false);
      },
      cancel: (taskId: string) => cancelEdit(state, port, taskId),
      create: (afterTaskId: string | null) => createTask(state, port, afterTaskId),
    };
  }, [reload]);

  const { completing, feedback, toggleCompleted } = useCompletion(latest, reload, rerender);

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

  const { edit, followUp, fresh, saving, drafts } = state;
  useLooseKeys({ followUp, edit, fresh, saving, drafts, cancel: edits.cancel, rerender });

  return {
    ...edits,
    tasks: state.tasks.current,
    formats: state.formats.current,
    edit: edit.current,
    editError: state.editError,
    creating: state.creating,
    feedbackId: feedback.current?.taskId ?? null,
    isSaving: (taskId) => saving.current.has(taskId),
    isCompleting: (taskId) => completing.current.has(taskId),
    hasUnsavedDraft: () => drafts.current.size > 0,
    unsavedTexts: () => unsavedTexts(state),
    busy: () => saving.current.size > 0 || completing.current.size > 0 || state.creating,
    load,
    toggleCompleted,
    openDetail,
    setFormat: (key, document) => {
      state.formats.current = { ...state.formats.current, [key]: document };
      rerender();
    },
  };
}
