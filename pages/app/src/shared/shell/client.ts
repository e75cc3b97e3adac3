// The page side of the shell bridge. The shell injects `window.__QV_SHELL__`
// at document start into the top frame of its own pages only; outside the
// shell (a plain browser, the unit tests) the bridge is missing and every
// call rejects with a plain text.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

// What the injected script offers. `dispatch` is the shell's own entry for
// native events and is not for page code.
export interface ShellBridge {
  label: string;
  invoke(cmd: string, args: object): Promise<unknown>;
  subscribe(event: string, handler: (e: ShellEvent<unknown>) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QV_SHELL__?: ShellBridge;
  }
}

const NOT_IN_SHELL = "not running inside the desktop shell";

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QV_SHELL__;
}

export function isInShell(): boolean {
  return bridge() !== undefined;
}

// The label of the window this page runs in; empty outside the shell.
export function currentLabel(): string {
  return bridge()?.label ?? "";
}

// Calls a native command. The promise resolves with the command's JSON value
// and rejects with its failure text unchanged (a string).
export function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.invoke(cmd, args) as Promise<T>;
}

// Subscribes to a native or page event addressed to every window or to this
// one. Resolves once the shell delivers the event here; the returned
// function ends the subscription.
export function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(NOT_IN_SHELL);
  return b.subscribe(event, handler as (e: ShellEvent<unknown>) => void);
}

// Sends an event to every window and to native listeners.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

// Sends an event to the window with this label only.
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}

// Ends a subscription by the function `listen` gave.
export function unlisten(stop: () => void): void {
  stop();
}
