// The commands of the context-menu window: its current request, the
// readiness handshake and the finish that reports the chosen action.
import type { StorageStatus } from "../../shared/records";
import { invoke } from "../../shared/shell/client";

export interface MenuRequest {
  token: string;
  x?: number;
  y?: number;
  light?: boolean;
  settingsEnabled?: boolean;
  captureShortcut?: string;
}

export const menuApi = {
  current: () => invoke<MenuRequest | null>("current_component_menu"),
  ready: (token: string) => invoke<boolean>("component_menu_ready", { token }),
  finish: (token: string, action: string, error?: string) =>
    invoke<null>("finish_component_menu", error === undefined ? { token, action } : { token, action, error }),
  storageStatus: () => invoke<StorageStatus>("get_storage_status"),
};
