// The tasks of a to-do list or project as the widget edits them: one edit at
// a time, drafts that outlive a failed save, fresh empty tasks that vanish
// when left empty, and reloads of which only the latest applies. Keys that
// come while the row Enter asked for is still on its way, or before its editor
// has the focus, are kept for that row; Escape then means it is not wanted.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { onNativeEvent } from "../../shared/nativeEvents";
import type { PageApi } from "../../shared/pageApi";
import type { ComponentRecord, RichDocument, TaskRecord, TextFormats } from "../../shared/records";
import { documentFromText } from "../../shared/rich-text/document";
import { openTaskDetailBeside, useLooseKeys } from "./useLooseKeys";
import { loadTasks, useCompletion } from "./useTaskList";
import {
  type Draft,
  type Edit,
  type EditError,
  type FollowUp,
  hasDetails,
  insertCreated,
} from "./widgetTaskModel";

export const EMPTY_TEXT_KEPT = "名称不能为空，原内容已保留。";

export interface Loaded {
  component?: ComponentRecord;
  tasks: TaskRecord[];
  formats: TextFormats;
}

const failure = (error: unknown) => String(error);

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
  const tasks = useRef<TaskRecord[]>([]);
  const formats = useRef<TextFormats>({});
  const edit = useRef<Edit | null>(null);
  const editToken = useRef(0);
  const drafts = useRef(new Map<string, Draft>());
  const fresh = useRef(new Set<string>());
  const saving = useRef(new Set<string>());
  const creating = useRef(false);
  const followUp = useRef<FollowUp | null>(null);
  const editError = useRef<EditError | null>(null);
  const loadNumber = useRef(0);
  const latest = useRef({ api, componentId, showError });
  latest.current = { api, componentId, showError };

  const find = (taskId: string) => tasks.current.find((task) => task.id === taskId);

  const load = useCallback(
    (withComponent: boolean) => loadTasks({ tasks, formats, loadNumber, latest, rerender }, withComponent),
    [],
  );

  const reload = useCallback(() => load(false), [load]);

  const setEditError = (next: EditError | null) => {
    editError.current = next;
    rerender();
  };
  const clearEditErrorOf = (taskId: string) => {
    if (editError.current?.taskId === taskId) setEditError(null);
  };
  const endEdit = () => {
    edit.current = null;
    rerender();
  };

  const startEdit = useCallback((taskId: string) => {
    const task = find(taskId);
    if (!task) return;
    const draft = drafts.current.get(taskId);
    edit.current = {
      taskId,
      token: ++editToken.current,
      text: draft?.text ?? task.content,
      document: draft?.document ?? formats.current[`${taskId}:content`] ?? documentFromText(task.content),
    };
    rerender();
  }, []);

  const change = useCallback((taskId: string, text: string, document: RichDocument) => {
    const current = edit.current;
    if (current?.taskId !== taskId || saving.current.has(taskId)) return;
    edit.current = { ...current, text, document };
    drafts.current.set(taskId, { text, document });
  }, []);

  const create = useCallback(
    async (afterTaskId: string | null, pending?: FollowUp) => {
      if (creating.current) return;
      creating.current = true;
      rerender();
      const tokenAtStart = editToken.current;
      const { api, componentId, showError } = latest.current;
      try {
        const created = await api.createTask(componentId, "", afterTaskId);
        fresh.current.add(created.id);
        try {
          await reload();
          showError("");
        } catch (error) {
          // The new task shows even though the list could not be read.
          loadNumber.current += 1;
          tasks.current = insertCreated(tasks.current, afterTaskId, created);
          showError(`子项目已新增，列表读取失败：${failure(error)}`);
        }
        if (pending?.abandoned) {
          // Escape came while the row was on its way: it goes again, now
          // that it is stored.
          if (followUp.current === pending) followUp.current = null;
          if (editToken.current === tokenAtStart && edit.current?.taskId === pending.afterTaskId) endEdit();
          try {
            await api.deleteTask(created.id);
            fresh.current.delete(created.id);
            await reload();
          } catch (error) {
            showError(`取消未完成：${failure(error)}`);
          }
          return;
        }
        if (pending) {
          if (pending.typed !== "")
            drafts.current.set(created.id, { text: pending.typed, document: documentFromText(pending.typed) });
          if (followUp.current === pending) followUp.current = null;
        }
        if (editToken.current === tokenAtStart) startEdit(created.id);
      } catch (error) {
        showError(failure(error));
      } finally {
        creating.current = false;
        rerender();
      }
    },
    [reload, startEdit],
  );

  const commit = useCallback(
    async (taskId: string, enter: boolean) => {
      const current = edit.current;
      if (current?.taskId !== taskId || saving.current.has(taskId)) return;
      const { api, showError } = latest.current;
      const task = find(taskId);
      const draft = drafts.current.get(taskId);
      const raw = draft?.text ?? current.text;
      const text = raw.trim();
      const removable = fresh.current.has(taskId) && !hasDetails(task);
      if (text === "" && !removable) {
        drafts.current.delete(taskId);
        if (enter) {
          const stored = task?.content ?? "";
          edit.current = {
            ...current,
            token: ++editToken.current,
            text: stored,
            document: formats.current[`${taskId}:content`] ?? documentFromText(stored),
          };
        } else {
          edit.current = null;
        }
        setEditError({ taskId, message: EMPTY_TEXT_KEPT });
        return;
      }
      saving.current.add(taskId);
      const pending: FollowUp | null = enter && text !== "" ? { afterTaskId: taskId, abandoned: false, typed: "" } : null;
      followUp.current = pending;
      rerender();
      const document = draft?.document ?? current.document;
      try {
        try {
          if (text === "") await api.deleteTask(taskId);
          else await api.updateTaskContent(taskId, text, document);
        } catch (error) {
          drafts.current.set(taskId, { text: raw, document });
          setEditError({ taskId, message: `内容未保存：${failure(error)}` });
          return;
        }
        fresh.current.delete(taskId);
        const typed = drafts.current.get(taskId);
        // Text typed while the save ran stays as a draft.
        if (text === "" || !typed || typed.text.trim() === text) drafts.current.delete(taskId);
        clearEditErrorOf(taskId);
        const stillCurrent = edit.current?.token === current.token;
        if (pending && stillCurrent && !pending.abandoned) {
          await create(taskId, pending);
          return;
        }
        if (stillCurrent) endEdit();
        try {
          await reload();
        } catch (error) {
          showError(`操作已完成，列表读取失败：${failure(error)}`);
        }
      } finally {
        if (pending && followUp.current === pending) followUp.current = null;
        saving.current.delete(taskId);
        rerender();
      }
    },
    [create, reload],
  );

  const commitOpenEdit = useCallback(async () => {
    if (edit.current) await commit(edit.current.taskId, false);
  }, [commit]);

  const cancel = useCallback(
    async (taskId: string) => {
      if (saving.current.has(taskId)) {
        if (followUp.current?.afterTaskId === taskId) followUp.current.abandoned = true;
        return;
      }
      drafts.current.delete(taskId);
      if (edit.current?.taskId === taskId) endEdit();
      clearEditErrorOf(taskId);
      const task = find(taskId);
      if (fresh.current.has(taskId) && task && task.content.trim() === "" && !hasDetails(task)) {
        try {
          await latest.current.api.deleteTask(taskId);
          fresh.current.delete(taskId);
          await reload();
        } catch (error) {
          setEditError({ taskId, message: `取消未完成：${failure(error)}` });
        }
        return;
      }
      requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-task-text="${CSS.escape(taskId)}"]`)?.focus());
    },
    [reload],
  );

  const { completing, feedback, toggleCompleted } = useCompletion(latest, reload, rerender);

  const openDetail = useCallback(
    (task: TaskRecord, button: HTMLElement) => openTaskDetailBeside(task, button, latest.current.showError),
    [],
  );

  useEffect(
    () =>
      onNativeEvent<{ componentId?: unknown } | null>("task-details-updated", (payload) => {
        if (payload?.componentId !== latest.current.componentId) return;
        reload().catch((error: unknown) => latest.current.showError(failure(error)));
      }),
    [reload],
  );

  useLooseKeys({ followUp, edit, fresh, saving, drafts, cancel, rerender });

  return {
    tasks: tasks.current,
    formats: formats.current,
    edit: edit.current,
    editError: editError.current,
    creating: creating.current,
    feedbackId: feedback.current?.taskId ?? null,
    isSaving: (taskId) => saving.current.has(taskId),
    isCompleting: (taskId) => completing.current.has(taskId),
    hasUnsavedDraft: () => drafts.current.size > 0,
    busy: () => saving.current.size > 0 || completing.current.size > 0 || creating.current,
    load,
    startEdit,
    change,
    commit,
    commitOpenEdit,
    cancel,
    create,
    toggleCompleted,
    openDetail,
    setFormat: (key, document) => {
      formats.current = { ...formats.current, [key]: document };
      rerender();
    },
  };
}
