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

export function message(text: string, options: MessageOptions = {}): Promise<void> {
  return invoke<void>("plugin:dialog|message", { message: text, ...options });
}

// The chosen path (a list with `multiple`), or null when cancelled.
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

export function save(options: SaveOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}
