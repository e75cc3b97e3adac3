// The commands of the component widget: its component, its tasks and its
// texts. Each call resolves with the command's answer and rejects with its
// failure text unchanged.
import type {
  ComponentLayout,
  ComponentRecord,
  RichDocument,
  StoreDamage,
  TaskRecord,
  TextFormats,
} from "../../shared/records";
import { invoke } from "../../shared/shell/client";

// Text fields with a rich document go to the format store, which keeps the
// plain text beside it; without one the plain text is saved alone.
function saveText(
  ownerId: string,
  field: "content" | "title" | "body",
  plainText: string,
  document: RichDocument | undefined,
  plain: () => Promise<null>,
): Promise<null> {
  if (document === undefined) return plain();
  return invoke<null>("save_formatted_text", { ownerId, field, plainText, document });
}

export const widgetApi = {
  textFormats: (componentId: string) => invoke<TextFormats>("get_text_formats", { componentId }),
  getComponent: (componentId: string) => invoke<ComponentRecord>("get_component", { componentId }),
  getComponentBordersVisible: () => invoke<boolean>("get_component_borders_visible"),
  listTasks: (componentId: string) => invoke<TaskRecord[]>("list_tasks", { componentId }),
  createTask: (componentId: string, content = "", afterTaskId?: string | null) =>
    invoke<TaskRecord>("create_task", { componentId, content, afterTaskId: afterTaskId ?? null }),
  updateTaskContent: (taskId: string, plainText: string, document?: RichDocument) =>
    saveText(taskId, "content", plainText, document, () =>
      invoke<null>("update_task_content", { taskId, content: plainText }),
    ),
  setTaskCompleted: (taskId: string, completed: boolean) =>
    invoke<null>("set_task_completed", { taskId, completed }),
  deleteTask: (taskId: string) => invoke<null>("delete_task", { taskId }),
  updateTitle: (componentId: string, plainText: string, document?: RichDocument) =>
    saveText(componentId, "title", plainText, document, () =>
      invoke<null>("update_component_title", { componentId, title: plainText }),
    ),
  updateProjectDates: (componentId: string, startDate: string | null, dueDate: string | null) =>
    invoke<null>("update_project_dates", { componentId, startDate, dueDate }),
  updateLayout: (componentId: string, layout: ComponentLayout) =>
    invoke<null>("update_component_layout", { componentId, ...layout }),
  updateState: (
    componentId: string,
    collapsed: boolean,
    locked: boolean,
    expandedHeight: number | null,
    appearance: Record<string, unknown> | null,
  ) => invoke<null>("update_component_state", { componentId, collapsed, locked, expandedHeight, appearance }),
  updateNoteBody: (noteId: string, plainText: string, document?: RichDocument) =>
    saveText(noteId, "body", plainText, document, () => invoke<null>("update_note_body", { noteId, body: plainText })),
  createProject: () => invoke<ComponentRecord>("create_project"),
  createNote: () => invoke<ComponentRecord>("create_note"),
  createTodo: () => invoke<ComponentRecord>("create_todo"),
  // What start-up found wrong with the database; null when it is sound.
  storeDamage: () => invoke<StoreDamage | null>("get_store_damage"),
};

export interface Preferences {
  skipCloseConfirmation: boolean;
  onboardingComplete: boolean;
  launcherHidden: boolean;
}

// Where a task's detail window opens from, in physical screen pixels.
export interface ScreenAnchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Commands only the widget calls, outside the page command table.
export const widgetCommands = {
  getPreferences: () => invoke<Preferences>("get_preferences"),
  skipCloseConfirmation: () => invoke<Preferences>("set_preference", { key: "skip_close_confirmation", enabled: true }),
  openTaskDetail: (taskId: string, anchor: ScreenAnchor) => invoke<null>("open_task_detail", { taskId, anchor }),
  // The list_tasks order in pages: up to `limit` tasks from the start, or
  // after `after` (the last task of the page before); a shorter page is the
  // last.
  listTaskPage: (componentId: string, after: TaskRecord | null, limit: number) =>
    invoke<TaskRecord[]>("list_task_page", { componentId, after, limit }),
};
