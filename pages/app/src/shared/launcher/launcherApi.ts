// The native commands of the launcher, its detail windows, the management
// windows, the saved AI results, launch at login, its own visibility,
// quitting and restarting, and the data location, shared by the launcher
// page, the detail pages and the App pages. Every call resolves with the command's answer or
// rejects with its failure text unchanged.
import type { ComponentRecord, StorageChangeResult, StorageStatus } from "../records";
import { emit, invoke, isInShell } from "../shell/client";
import type { ScreenRect } from "./screenRect";
import type { LauncherAppearance, LauncherSettings, LauncherSide } from "./settings";

// The saved AI results: sections of records keyed by record key. Only the
// reader of a section knows the shape of its records.
export type LauncherAiResults = Record<string, unknown>;

export interface AppearancePreview {
  sessionId: string;
  revision: number;
  appearance: LauncherAppearance | null;
}

export const launcherApi = {
  items: () => invoke<ComponentRecord[]>("list_launcher_items"),
  settings: () => invoke<LauncherSettings>("get_launcher_settings"),
  saveSettings: (settings: LauncherSettings) => invoke<LauncherSettings>("save_launcher_settings", { settings }),
  // Reaches every window, this one included; a page outside the shell has no
  // one to tell.
  previewAppearance: (payload: AppearancePreview): Promise<void> =>
    isInShell() ? emit("launcher-appearance-preview", payload) : Promise.resolve(),
  snap: () => invoke<LauncherSide>("snap_launcher_to_edge"),
  detail: (kind: string, id?: string, anchor?: ScreenRect | null) =>
    invoke<null>("open_floating_detail", {
      kind,
      ...(id === undefined ? {} : { id }),
      ...(anchor ? { anchor } : {}),
    }),
  management: (section: string) => invoke<null>("open_panorama_management", { section }),
  results: () => invoke<LauncherAiResults>("get_launcher_ai_results"),
  analyze: (projectId: string, year: number = new Date().getFullYear()) =>
    invoke<Record<string, unknown>>("analyze_launcher_project", { projectId, year }),
  autostart: () => invoke<boolean>("get_autostart_enabled"),
  setAutostart: (enabled: boolean) => invoke<boolean>("set_autostart_enabled", { enabled }),
  toggleLauncher: () => invoke<boolean>("toggle_launcher_visibility"),
  quit: () => invoke<null>("quit_application"),
  storageStatus: () => invoke<StorageStatus>("get_storage_status"),
  changeStorage: (targetDirectory: string) =>
    invoke<StorageChangeResult>("change_storage_location", { targetDirectory }),
  useDefaultStorage: () => invoke<StorageChangeResult>("use_default_storage"),
  revealStorage: () => invoke<null>("reveal_storage_directory"),
  restart: () => invoke<null>("restart_app"),
};
