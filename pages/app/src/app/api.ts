// The App page API: the one table of the commands App pages call, in its
// fixed member order. Each member is its feature's own call.
import { listsApi } from "../features/lists/api";
import { widgetApi } from "../features/widget/api";
import { launcherApi } from "../shared/launcher/launcherApi";
import type { PageApi } from "../shared/pageApi";

export const appApi = {
  textFormats: widgetApi.textFormats,
  getComponent: widgetApi.getComponent,
  getComponentBordersVisible: widgetApi.getComponentBordersVisible,
  listTasks: widgetApi.listTasks,
  createTask: widgetApi.createTask,
  updateTaskContent: widgetApi.updateTaskContent,
  setTaskCompleted: widgetApi.setTaskCompleted,
  deleteTask: widgetApi.deleteTask,
  updateTitle: widgetApi.updateTitle,
  updateProjectDates: widgetApi.updateProjectDates,
  updateLayout: widgetApi.updateLayout,
  updateState: widgetApi.updateState,
  createProject: widgetApi.createProject,
  createNote: widgetApi.createNote,
  createTodo: widgetApi.createTodo,
  listTodos: listsApi.listTodos,
  openTodoList: listsApi.openTodoList,
  archiveTodo: listsApi.archiveTodo,
  openTodo: listsApi.openTodo,
  deleteTodo: listsApi.deleteTodo,
  openProjectList: listsApi.openProjectList,
  openNoteList: listsApi.openNoteList,
  openPanorama: listsApi.openPanorama,
  closeProject: listsApi.closeProject,
  listClosedProjects: listsApi.listClosedProjects,
  reopenProject: listsApi.reopenProject,
  deleteClosedProject: listsApi.deleteClosedProject,
  listNotes: listsApi.listNotes,
  updateNoteBody: widgetApi.updateNoteBody,
  archiveNote: listsApi.archiveNote,
  openNote: listsApi.openNote,
  deleteNote: listsApi.deleteNote,
  toggleAll: listsApi.toggleAll,
  toggleLauncher: launcherApi.toggleLauncher,
  quit: launcherApi.quit,
  storageStatus: launcherApi.storageStatus,
  changeStorage: launcherApi.changeStorage,
  useDefaultStorage: launcherApi.useDefaultStorage,
  revealStorage: launcherApi.revealStorage,
  restart: launcherApi.restart,
  storeDamage: widgetApi.storeDamage,
} satisfies PageApi;

export type AppApi = typeof appApi;
