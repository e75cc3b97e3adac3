// The commands of the launcher and its control panel: its own visibility,
// quitting and restarting, and the data location. Each call resolves with
// the command's answer and rejects with its failure text unchanged.
import type { LauncherSide } from "../../shared/launcher/settings";
import type { ComponentRecord, StorageChangeResult, StorageStatus } from "../../shared/records";
import { invoke } from "../../shared/shell/client";

export const launcherApi = {
  toggleLauncher: () => invoke<boolean>("toggle_launcher_visibility"),
  quit: () => invoke<null>("quit_application"),
  storageStatus: () => invoke<StorageStatus>("get_storage_status"),
  changeStorage: (targetDirectory: string) =>
    invoke<StorageChangeResult>("change_storage_location", { targetDirectory }),
  useDefaultStorage: () => invoke<StorageChangeResult>("use_default_storage"),
  revealStorage: () => invoke<null>("reveal_storage_directory"),
  restart: () => invoke<null>("restart_app"),
};

export interface Preferences {
  skipCloseConfirmation: boolean;
  onboardingComplete: boolean;
  launcherHidden: boolean;
}

// The launcher page's own commands besides the shared launcher ones.
export const launcherPageApi = {
  createProject: () => invoke<ComponentRecord>("create_project"),
  createNote: () => invoke<ComponentRecord>("create_note"),
  toggleComponents: () => invoke<boolean>("toggle_all_component_windows"),
  toggleLauncher: launcherApi.toggleLauncher,
  quit: launcherApi.quit,
  capture: () => invoke<null>("screenshot_start", { mode: "region" }),
  // Waits for the native move the page started to end, then docks the orb.
  finishDrag: () => invoke<LauncherSide>("finish_launcher_drag"),
  setLauncherVisible: (visible: boolean) => invoke<boolean>("set_launcher_visible", { visible }),
  preferences: () => invoke<Preferences>("get_preferences"),
  setPreference: (key: string, enabled: boolean) => invoke<Preferences>("set_preference", { key, enabled }),
};
