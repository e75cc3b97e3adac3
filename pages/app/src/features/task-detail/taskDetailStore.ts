// The task detail window's store: loading one task, switching to another one
// only once unsaved edits are settled, saving, reverting and closing. Native
// events and keys arrive between renders, so the state lives here, read and
// changed synchronously, and the page renders from snapshots of it.
import type { ComponentRecord, TaskRecord } from "../../shared/records";
import { taskDetailApi } from "./api";
import {
  closeStep,
  initialState,
  isDirty,
  pendingStep,
  requested,
  SETTLED,
  showing,
  switchingTo,
  TEXT_LIMIT,
  windowCloseStep,
  type TaskDetailState,
} from "./taskDetailState";
import { failureText } from "../../shared/shell/failureText";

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

export class TaskDetailStore {
  private state: TaskDetailState;
  private generation = 0;
  private listeners = new Set<() => void>();

  constructor(
    shownId: string,
    private readonly window: WindowPort,
  ) {
    this.state = initialState(shownId);
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  snapshot = () => this.state;

  get dirty(): boolean {
    return isDirty(this.state);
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
    this.set({ loading: true, error: "" });
    try {
      const { task, component } = await readProjectTask(this.state.shownId);
      if (ticket !== this.generation) return;
      this.set({ ...showing(task), projectTitle: component.title });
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
    this.set(requested(this.state, taskId));
    this.settlePending();
  }

  private settlePending() {
    const step = pendingStep(this.state);
    if (step === "ask") this.set({ revertDialog: false, saveDialog: true });
    else if (step === "go") void this.proceed();
  }

  // Switches to the pending target, or closes the window.
  async proceed() {
    const { pending } = this.state;
    if (pending !== null) {
      this.set(switchingTo(pending));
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
    const step = closeStep(this.state);
    if (step === "ask") this.set({ saveDialog: true });
    else if (step === "go") void this.proceed();
  }

  // The window's close request: answers whether the close may go ahead.
  allowWindowClose(): boolean {
    const step = windowCloseStep(this.state);
    if (step === "refuse") taskDetailApi.cancelQuit();
    else if (step === "ask") this.set({ saveDialog: true });
    return step === "allow";
  }

  async save(fromDialog: boolean) {
    const { task, saving, description, notes } = this.state;
    if (!task || saving) return;
    this.set({ saving: true, error: "" });
    let proceed = false;
    try {
      const updated = await taskDetailApi.updateTaskDetails(task.id, description, notes);
      this.set({ ...showing(updated), saved: true });
      taskDetailApi.announceSaved(updated.id, updated.componentId);
      if (fromDialog) proceed = true;
      // A switch asked for while the save button's save ran follows it.
      else this.giveUp({ pending: this.state.pending });
    } catch (error) {
      this.giveUp({ error: failureText(error) });
    }
    this.set({ saving: false });
    if (proceed) await this.proceed();
    else this.settlePending();
  }

  private giveUp(patch: Partial<TaskDetailState>) {
    this.set({ saveDialog: false, pending: null, ...patch });
    taskDetailApi.cancelQuit();
  }

  keepEditing() {
    this.set(SETTLED);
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
    this.set({ ...showing(task), saved: false, error: "", revertDialog: false });
  }

  reload() {
    void this.load();
  }
}
