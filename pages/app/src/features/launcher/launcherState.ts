// The launcher window's state: its settings and the appearance previewed
// over them, whether the orb is tucked away, the fan and its entries, the
// welcome, and what holds the auto-hide off. Every change goes through
// `launcherReducer`; the decisions taken on the state that need no page sit
// beside it: whether the orb may tuck itself away, which appearance preview
// counts, where Tab wraps within a menu, what a key or a wheel turn does.
import type { AppearancePreview } from "../../shared/launcher/launcherApi";
import { appearanceOf, type LauncherSettings } from "../../shared/launcher/settings";
import type { FanEntry, FanMode } from "./entries";
import { VISIBLE_ROWS } from "./geometry";

export interface Menu {
  x: number;
  y: number;
  // None for the control panel.
  entry: FanEntry | null;
  anchor: HTMLElement;
}

export interface LauncherState {
  saved: LauncherSettings;
  // The preview shown over the saved settings: only one with an appearance.
  preview: AppearancePreview | null;
  // The last preview accepted, with or without an appearance.
  lastPreview: AppearancePreview | null;
  hidden: boolean;
  welcome: boolean;
  error: string;
  mode: FanMode;
  open: boolean;
  // The fan's entries are laid out, so its pills may fly out.
  ready: boolean;
  entries: readonly FanEntry[];
  loading: boolean;
  // A pill's menu or the control panel is open. The menu itself is the
  // page's one transient surface, which other windows may close; this
  // follows it.
  menuOpen: boolean;
  detailOpen: boolean;
  dragging: boolean;
  inside: boolean;
  keyboardUsed: boolean;
  // The detail being opened, for the entry `id` (none for a search or a
  // panel command); one at a time.
  opening: { id: string | null } | null;
}

export type LauncherAction =
  // The settings read at the start.
  | { type: "settingsRead"; saved: LauncherSettings }
  // The settings saved elsewhere; they end any preview.
  | { type: "settingsChanged"; saved: LauncherSettings }
  | { type: "preview"; preview: AppearancePreview }
  | { type: "reveal" }
  // The orb tucks itself away, folding the fan.
  | { type: "hide" }
  | { type: "welcome"; shown: boolean }
  | { type: "error"; text: string }
  | { type: "openFan"; mode?: FanMode }
  | { type: "closeFan" }
  | { type: "entries"; entries: readonly FanEntry[] }
  | { type: "entriesFailed"; error: string }
  | { type: "fanReady" }
  | { type: "menu"; open: boolean }
  | { type: "detail"; open: boolean }
  | { type: "dragStarted" }
  // The orb's drag ended, with the settings it saved when they could be read.
  | { type: "dragEnded"; saved?: LauncherSettings }
  | { type: "pointer"; inside: boolean }
  | { type: "keyboard"; used: boolean }
  | { type: "opening"; id: string | null }
  | { type: "opened" };

export const initialLauncher = (saved: LauncherSettings): LauncherState => ({
  saved,
  preview: null,
  lastPreview: null,
  hidden: true,
  welcome: false,
  error: "",
  mode: "project",
  open: false,
  ready: false,
  entries: [],
  loading: false,
  menuOpen: false,
  detailOpen: false,
  dragging: false,
  inside: false,
  keyboardUsed: false,
  opening: null,
});

// Changes that show nowhere: they only hold the auto-hide off or steer the
// keys, and the page draws the menu from the menu itself.
const QUIET = new Set<LauncherAction["type"]>(["pointer", "keyboard", "menu"]);
export const isQuietLauncherAction = (action: LauncherAction) => QUIET.has(action.type);

// `state` with `change`, or `state` itself where nothing changes: pointer
// moves and keys repeat the same facts, and an unchanged state renders
// nothing.
function patch(state: LauncherState, change: Partial<LauncherState>): LauncherState {
  for (const key of Object.keys(change) as (keyof LauncherState)[]) {
    if (!Object.is(state[key], change[key])) return { ...state, ...change };
  }
  return state;
}

export function launcherReducer(state: LauncherState, action: LauncherAction): LauncherState {
  switch (action.type) {
    case "settingsRead":
      return patch(state, { saved: action.saved, hidden: action.saved.autoHide });
    case "settingsChanged":
      return patch(state, { saved: action.saved, preview: null, hidden: action.saved.autoHide && state.hidden });
    case "preview":
      if (!acceptsPreview(state.lastPreview, action.preview)) return state;
      return { ...state, lastPreview: action.preview, preview: action.preview.appearance ? action.preview : null };
    case "reveal":
      return patch(state, { hidden: false });
    case "hide":
      return patch(state, { hidden: true, open: false });
    case "welcome":
      return patch(state, action.shown ? { welcome: true, hidden: false } : { welcome: false });
    case "error":
      return patch(state, { error: action.text });
    case "openFan":
      return {
        ...state,
        mode: action.mode ?? state.mode,
        open: true,
        ready: false,
        hidden: false,
        loading: true,
        error: "",
      };
    case "closeFan":
      return patch(state, { open: false });
    case "entries":
      return { ...state, entries: action.entries, loading: false };
    case "entriesFailed":
      return { ...state, error: action.error, loading: false };
    case "fanReady":
      return patch(state, { ready: true });
    case "menu":
      return patch(state, { menuOpen: action.open });
    case "detail":
      return patch(state, action.open ? { detailOpen: true, hidden: false } : { detailOpen: false });
    case "dragStarted":
      return patch(state, { dragging: true, open: false });
    case "dragEnded":
      return patch(state, { dragging: false, saved: action.saved ?? state.saved });
    case "pointer":
      return patch(state, { inside: action.inside });
    case "keyboard":
      return patch(state, { keyboardUsed: action.used });
    case "opening":
      return state.opening ? state : { ...state, opening: { id: action.id } };
    case "opened":
      return patch(state, { opening: null });
  }
}

// The settings as the page shows them: the saved ones under the preview's
// appearance.
export const shownSettings = ({ saved, preview }: LauncherState): LauncherSettings =>
  preview?.appearance ? { ...saved, ...appearanceOf(preview.appearance) } : saved;

// Whether the auto-hide timer may start. An orb already tucked away has
// nothing left to hide: the pointer polling outside it would otherwise keep
// restarting the timer. A keyboard user in a focused window keeps it out.
export function mayStartHide(state: LauncherState, windowFocused: boolean): boolean {
  if (state.hidden || state.welcome || !state.saved.autoHide) return false;
  return !(state.detailOpen || state.dragging || state.menuOpen || (state.keyboardUsed && windowFocused));
}

// Whether the timer, once run out, still hides the orb.
export const mayHideNow = (state: LauncherState) =>
  !(state.welcome || state.inside || state.detailOpen || state.dragging || state.menuOpen);

// Previews of one session count in the order of their revisions; a preview
// without an appearance ends only the session it belongs to.
export function acceptsPreview(last: AppearancePreview | null, next: AppearancePreview | null): boolean {
  const sameSession = last !== null && last.sessionId === next?.sessionId;
  if (sameSession && !(next!.revision > last.revision)) return false;
  return Boolean(next?.appearance) || sameSession;
}

// Where Tab at `at` of `count` buttons wraps to, or null to let it move on.
export function tabWrap(at: number, count: number, backwards: boolean): number | null {
  const last = count - 1;
  return backwards ? (at <= 0 ? last : null) : at === last || at < 0 ? 0 : null;
}

// What a key on the launcher does: within an open menu it is the menu's
// (Tab wraps there), Escape folds the fan, the arrows scroll it by a row.
export function rootKeyAction(state: LauncherState, key: string): "menu" | "fold" | 1 | -1 | null {
  if (state.menuOpen) return "menu";
  if (key === "Escape") return "fold";
  if (key === "ArrowDown") return 1;
  return key === "ArrowUp" ? -1 : null;
}

// Whether a wheel turn scrolls the fan rather than passing by: the open fan
// holds more entries than it shows, no menu covers it, and the turn is
// mostly vertical.
export const wheelScrollsFan = (state: LauncherState, deltaX: number, deltaY: number) =>
  state.open && !state.menuOpen && state.entries.length > VISIBLE_ROWS && Math.abs(deltaX) <= Math.abs(deltaY);
