// The commands of the detail windows beyond the launcher's own. Each call
// resolves with the command's answer and rejects with its failure text
// unchanged.
import type { ScreenRect } from "../../shared/launcher/screenRect";
import type { ComponentRecord, StorageStatus, TaskRecord, TextFormats } from "../../shared/records";
import { invoke } from "../../shared/shell/client";
import type { UpdateStatus } from "./updatePanel";

export interface Preferences {
  skipCloseConfirmation: boolean;
  onboardingComplete: boolean;
  launcherHidden: boolean;
}

export interface AutostartStatus {
  enabled: boolean;
  needsRepair: boolean;
  message: string;
}

export const detailApi = {
  getComponent: (componentId: string) => invoke<ComponentRecord>("get_component", { componentId }),
  textFormats: (componentId: string) => invoke<TextFormats | null>("get_text_formats", { componentId }),
  listTasks: (componentId: string) => invoke<TaskRecord[]>("list_tasks", { componentId }),
  openTaskDetail: (taskId: string, anchor: ScreenRect | null) =>
    invoke<null>("open_task_detail", { taskId, ...(anchor ? { anchor } : {}) }),
  reopenProject: (projectId: string) => invoke<null>("reopen_project", { projectId }),
  openNote: (noteId: string) => invoke<null>("open_note", { noteId }),
  createProject: () => invoke<ComponentRecord>("create_project"),
  createNote: () => invoke<ComponentRecord>("create_note"),
  storageStatus: () => invoke<StorageStatus>("get_storage_status"),
  revealStorage: () => invoke<null>("reveal_storage_directory"),
  changeStorage: (targetDirectory: string) => invoke<unknown>("change_storage_location", { targetDirectory }),
  updateStatus: () => invoke<UpdateStatus | null>("app_update_status"),
  updateCheck: () => invoke<unknown>("app_update_check"),
  updateDownload: () => invoke<unknown>("app_update_download"),
  updateInstall: () => invoke<unknown>("app_update_install"),
  updateCancelDownload: () => invoke<null>("app_update_cancel_download"),
  // The management center on its default section.
  openManagement: () => invoke<null>("open_panorama_management", {}),
  showWelcome: () => invoke<null>("show_welcome"),
  preferences: () => invoke<Preferences>("get_preferences"),
  setCloseConfirmation: (skip: boolean) =>
    invoke<Preferences>("set_preference", { key: "skip_close_confirmation", enabled: skip }),
  setShortcut: (action: string, shortcut: string, enabled: boolean) =>
    invoke<unknown>("set_shortcut", { action, shortcut, enabled }),
  shortcutRecording: (active: boolean) => invoke<null>("shortcut_recording", { active }),
  autostartStatus: () => invoke<AutostartStatus | null>("autostart_status"),
  autostartSet: (enabled: boolean) => invoke<AutostartStatus>("autostart_set", { enabled }),
  // Gives up a pending exit; nothing the page could do about its failure.
  cancelQuit: () => void invoke<null>("cancel_application_quit").catch(() => {}),
};
