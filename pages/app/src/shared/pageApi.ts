// The page command table every App page part calls the native side through.
// Its calls live with their features (features/*/api.ts) and the App root
// puts them together and hands the table down, so a feature reaches the
// commands of another (the widget closing itself through an archive, say)
// without importing that feature.
import { createContext, useContext } from "react";
import type {
  ClosedProjectRecord,
  ComponentLayout,
  ComponentRecord,
  RichDocument,
  StorageChangeResult,
  StorageStatus,
  StoreDamage,
  TaskRecord,
  TextFormats,
} from "./records";

export interface PageApi {
  textFormats(componentId: string): Promise<TextFormats>;
  getComponent(componentId: string): Promise<ComponentRecord>;
  getComponentBordersVisible(): Promise<boolean>;
  listTasks(componentId: string): Promise<TaskRecord[]>;
  createTask(componentId: string, content?: string, afterTaskId?: string | null): Promise<TaskRecord>;
  updateTaskContent(taskId: string, plainText: string, document?: RichDocument): Promise<null>;
  setTaskCompleted(taskId: string, completed: boolean): Promise<null>;
  deleteTask(taskId: string): Promise<null>;
  updateTitle(componentId: string, plainText: string, document?: RichDocument): Promise<null>;
  updateProjectDates(componentId: string, startDate: string | null, dueDate: string | null): Promise<null>;
  updateLayout(componentId: string, layout: ComponentLayout): Promise<null>;
  updateState(
    componentId: string,
    collapsed: boolean,
    locked: boolean,
    expandedHeight: number | null,
    appearance: Record<string, unknown> | null,
  ): Promise<null>;
  createProject(): Promise<ComponentRecord>;
  createNote(): Promise<ComponentRecord>;
  createTodo(): Promise<ComponentRecord>;
  listTodos(): Promise<ComponentRecord[]>;
  openTodoList(): Promise<null>;
  archiveTodo(todoId: string): Promise<null>;
  openTodo(todoId: string): Promise<null>;
  deleteTodo(todoId: string): Promise<null>;
  openProjectList(): Promise<null>;
  openNoteList(): Promise<null>;
  openPanorama(): Promise<null>;
  closeProject(projectId: string): Promise<null>;
  listClosedProjects(): Promise<ClosedProjectRecord[]>;
  reopenProject(projectId: string): Promise<null>;
  deleteClosedProject(projectId: string): Promise<null>;
  listNotes(): Promise<ComponentRecord[]>;
  updateNoteBody(noteId: string, plainText: string, document?: RichDocument): Promise<null>;
  archiveNote(noteId: string): Promise<null>;
  openNote(noteId: string): Promise<null>;
  deleteNote(noteId: string): Promise<null>;
  toggleAll(): Promise<boolean>;
  toggleLauncher(): Promise<boolean>;
  quit(): Promise<null>;
  storageStatus(): Promise<StorageStatus>;
  changeStorage(targetDirectory: string): Promise<StorageChangeResult>;
  useDefaultStorage(): Promise<StorageChangeResult>;
  revealStorage(): Promise<null>;
  restart(): Promise<null>;
  storeDamage(): Promise<StoreDamage | null>;
}

export const PageApiContext = createContext<PageApi | null>(null);

export function usePageApi(): PageApi {
  const api = useContext(PageApiContext);
  if (!api) throw new Error("usePageApi outside the App root: no page command table was handed down");
  return api;
}
