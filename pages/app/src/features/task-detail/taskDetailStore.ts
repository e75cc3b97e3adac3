// The task detail window's state and its rules: loading one task, switching
// to another one only once unsaved edits are settled, saving, reverting and
// closing. Native events and keys arrive between renders, so the state
// lives here, read and changed synchronously, and the page renders from
// snapshots of it.
import type { TaskRecord } from "../../shared/records";
import { taskDetailApi } from "./api";

export const TEXT_LIMIT = 100_000;

const MISSING_ID = "缺少子项目编号，请从项目中重新打开详情。";
const NOT_A_PROJECT_TASK = "说明与备注仅适用于项目中的子项目。";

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

export interface WindowPort {
  // Asks the shell to close the window after the page's fade.
  close(): Promise<void>;
  setTitle(title: string): Promise<void>;
}

const failureText = (error: unknown) => String(error);

export class TaskDetailStore {
  private state: TaskDetailState;
  private generation = 0;
  private listeners = new Set<() => void>();

  constructor(
    shownId: string,
    private readonly window: WindowPort,
  ) {
    this.state = {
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
    };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  snapshot = () => this.state;

  get dirty(): boolean {
    const { task, description, notes } = this.state;
    return task !== null && (description !== (task.description ?? "") || notes !== (task.notes ?? ""));
  }

  private set(patch: Partial<TaskDetailState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  // Drops every answer still out, for a page that goes away.
  dispose() {
    this.generation += 1;
  }

  async load() {
    const ticket = ++this.generation;
    const id = this.state.shownId;
    this.set({ loading: true, error: "" });
    try {
      if (!id) throw MISSING_ID;
      const task = await taskDetailApi.getTask(id);
      const component = await taskDetailApi.getComponent(task.componentId);
      if (ticket !== this.generation) return;
      if (component.kind !== "project") throw NOT_A_PROJECT_TASK;
      this.set({
        task,
        projectTitle: component.title,
        description: task.description ?? "",
        notes: task.notes ?? "",
      });
      this.window.setTitle(`${task.content || "子项目"} · 详情`).catch(() => {});
    } catch (error) {
      if (ticket === this.generation) this.set({ error: failureText(error) });
    }
    if (ticket === this.generation) {
      this.set({ loading: false });
      this.settlePending();
    }
  }

  edit(field: "description" | "notes", text: string) {
    if (text.length > TEXT_LIMIT || this.state.saving) return;
    this.set({ [field]: text, saved: false });
  }

  // A `task-detail-request`, or the target the window was opened for.
  request(taskId: string) {
    if (taskId === this.state.shownId) {
      this.set({ pending: null, saveDialog: false });
      return;
    }
    this.set({ pending: taskId });
    this.settlePending();
  }

  private settlePending() {
    const { pending, loading, saving } = this.state;
    if (pending === null || loading || saving) return;
    if (this.dirty) this.set({ revertDialog: false, saveDialog: true });
    else void this.proceed();
  }

  // Switches to the pending target, or closes the window.
  async proceed() {
    const { pending } = this.state;
    if (pending !== null) {
      this.set({
        pending: null,
        saveDialog: false,
        revertDialog: false,
        saved: false,
        task: null,
        shownId: pending,
      });
      return this.load();
    }
    this.set({ closing: true });
    try {
      await this.window.close();
    } catch (error) {
      this.set({ closing: false, error: failureText(error) });
      taskDetailApi.cancelQuit();
    }
  }

  // The close button, Escape and an outside click.
  requestClose() {
    if (this.state.saving) return;
    if (this.dirty) this.set({ saveDialog: true });
    else void this.proceed();
  }

  // The window's close request: answers whether the close may go ahead.
  allowWindowClose(): boolean {
    if (this.state.closing) return true;
    if (this.state.saving) {
      taskDetailApi.cancelQuit();
      return false;
    }
    if (this.dirty) {
      this.set({ saveDialog: true });
      return false;
    }
    return true;
  }

  async save(fromDialog: boolean) {
    const { task, saving, description, notes } = this.state;
    if (!task || saving) return;
    this.set({ saving: true, error: "" });
    let proceed = false;
    try {
      const updated = await taskDetailApi.updateTaskDetails(task.id, description, notes);
      this.set({
        task: updated,
        description: updated.description ?? "",
        notes: updated.notes ?? "",
        saved: true,
      });
      taskDetailApi.announceSaved(updated.id, updated.componentId);
      if (fromDialog) proceed = true;
      else this.giveUp({});
    } catch (error) {
      this.giveUp({ error: failureText(error) });
    }
    this.set({ saving: false });
    if (proceed) await this.proceed();
    else this.settlePending();
  }

  private giveUp(patch: Partial<TaskDetailState>) {
    this.set({ ...patch, saveDialog: false, pending: null });
    taskDetailApi.cancelQuit();
  }

  keepEditing() {
    this.set({ saveDialog: false, revertDialog: false, pending: null });
    taskDetailApi.cancelQuit();
  }

  openRevert() {
    if (this.dirty && !this.state.saving) this.set({ revertDialog: true });
  }

  closeRevert() {
    this.set({ revertDialog: false });
  }

  revert() {
    const { task } = this.state;
    if (!task) return;
    this.set({ description: task.description ?? "", notes: task.notes ?? "", saved: false, error: "", revertDialog: false });
  }

  reload() {
    void this.load();
  }
}
