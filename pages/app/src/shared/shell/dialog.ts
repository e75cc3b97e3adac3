// Native dialogs for pages. Each call resolves when the dialog is dismissed.
import { invoke } from "./client";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke<boolean>("plugin:dialog|message", { message: text, ...options });
}

// A warning with OK and Cancel (or the labels given); true only when the user
// chose OK.
export async function confirm(
  text: string,
  title: string,
  labels: { okLabel?: string; cancelLabel?: string } = {},
): Promise<boolean> {
  const answer = await invoke<boolean>("plugin:dialog|message", {
    message: text,
    title,
    kind: "warning",
    buttons: "okCancel",
    ...labels,
  });
  return answer === true;
}

// The chosen path (a list with `multiple`), or null when cancelled.
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

export function save(options: SaveOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}
