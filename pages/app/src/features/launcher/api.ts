// The launcher page's own commands: creating items, the drag, the capture
// and the preferences the welcome sets. Each call resolves with the
// command's answer and rejects with its failure text unchanged.
import { launcherApi } from "../../shared/launcher/launcherApi";
import type { LauncherSide } from "../../shared/launcher/settings";
import type { ComponentRecord } from "../../shared/records";
import { invoke } from "../../shared/shell/client";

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
