// The commands of the launcher and its control panel: its own visibility,
// quitting and restarting, and the data location. Each call resolves with
// the command's answer and rejects with its failure text unchanged.
import type { StorageChangeResult, StorageStatus } from "../../shared/records";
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
