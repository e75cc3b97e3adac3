// The commands of the list pages and of the component actions they offer:
// listing, opening, archiving, closing and deleting components. Each call
// resolves with the command's answer and rejects with its failure text
// unchanged.
import type { ClosedProjectRecord, ComponentRecord } from "../../shared/records";
import { invoke } from "../../shared/shell/client";

export const listsApi = {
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
  archiveNote: (noteId: string) => invoke<null>("archive_note", { noteId }),
  openNote: (noteId: string) => invoke<null>("open_note", { noteId }),
  deleteNote: (noteId: string) => invoke<null>("delete_note", { noteId }),
  toggleAll: () => invoke<boolean>("toggle_all_component_windows"),
  createTodo: () => invoke<ComponentRecord>("create_todo"),
  createNote: () => invoke<ComponentRecord>("create_note"),
  createProject: () => invoke<ComponentRecord>("create_project"),
};
