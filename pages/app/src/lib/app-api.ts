// The App page API: each member calls one native command with camelCase
// argument keys and returns its promise, which rejects with the command's
// failure text unchanged.
import { invoke } from "../shell/client";
import type {
  ClosedProjectRecord,
  ComponentLayout,
  ComponentRecord,
  RichDocument,
  StorageChangeResult,
  StorageStatus,
  TaskRecord,
  TextFormats,
} from "../types/records";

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

export const appApi = {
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
  createProject: () => invoke<ComponentRecord>("create_project"),
  createNote: () => invoke<ComponentRecord>("create_note"),
  createTodo: () => invoke<ComponentRecord>("create_todo"),
  listTodos: () => invoke<ComponentRecord[]>("list_todos"),
  openTodoList: () => invoke<null>("open_todo_list"),
  archiveTodo: (todoId: string) => invoke<null>("archive_todo", { todoId }),
  openTodo: (todoId: string) => invoke<null>("open_todo", { todoId }),
  deleteTodo: (todoId: string) => invoke<null>("delete_todo", { todoId }),
  openProjectList: () => invoke<null>("open_project_list"),
  openNoteList: () => invoke<null>("open_note_list"),
  openPanorama: () => invoke<null>("open_panorama"),
  closeProject: (projectId: string) => invoke<null>("close_project", { projectId }),
  listClosedProjects: () => invoke<ClosedProjectRecord[]>("list_closed_projects"),
  reopenProject: (projectId: string) => invoke<null>("reopen_project", { projectId }),
  deleteClosedProject: (projectId: string) => invoke<null>("delete_closed_project", { projectId }),
  listNotes: () => invoke<ComponentRecord[]>("list_notes"),
  updateNoteBody: (noteId: string, plainText: string, document?: RichDocument) =>
    saveText(noteId, "body", plainText, document, () => invoke<null>("update_note_body", { noteId, body: plainText })),
  archiveNote: (noteId: string) => invoke<null>("archive_note", { noteId }),
  openNote: (noteId: string) => invoke<null>("open_note", { noteId }),
  deleteNote: (noteId: string) => invoke<null>("delete_note", { noteId }),
  toggleAll: () => invoke<boolean>("toggle_all_component_windows"),
  toggleLauncher: () => invoke<boolean>("toggle_launcher_visibility"),
  quit: () => invoke<null>("quit_application"),
  storageStatus: () => invoke<StorageStatus>("get_storage_status"),
  changeStorage: (targetDirectory: string) =>
    invoke<StorageChangeResult>("change_storage_location", { targetDirectory }),
  useDefaultStorage: () => invoke<StorageChangeResult>("use_default_storage"),
  revealStorage: () => invoke<null>("reveal_storage_directory"),
  restart: () => invoke<null>("restart_app"),
};

export type AppApi = typeof appApi;
