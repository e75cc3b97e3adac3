// The launcher's state as timers and native events must see it, and the
// decisions taken on it that need no page: whether the orb may tuck itself
// away, which appearance preview counts, where Tab wraps within a menu,
// what a key or a wheel turn does.
import type { AppearancePreview } from "../../shared/launcher/launcherApi";
import type { LauncherSettings } from "../../shared/launcher/settings";
import type { FanEntry, FanMode } from "./entries";
import { VISIBLE_ROWS } from "./geometry";

export interface Menu {
  x: number;
  y: number;
  // None for the control panel.
  entry: FanEntry | null;
  anchor: HTMLElement;
}

// What timers and native events must see as it is now, not as it was when
// they were set up.
export interface Live {
  saved: LauncherSettings;
  welcome: boolean;
  menu: Menu | null;
  mode: FanMode;
  open: boolean;
  hidden: boolean;
  detailOpen: boolean;
  dragging: boolean;
  inside: boolean;
  keyboardUsed: boolean;
  openingDetail: boolean;
  // Sends the input region again, as it is now.
  refreshRegions: () => void;
  hideTimer: number;
  generation: number;
  // The last preview accepted, with or without an appearance.
  lastPreview: AppearancePreview | null;
  press: { x: number; y: number; moved: boolean } | null;
}

export const initialLive = (saved: LauncherSettings): Live => ({
  saved,
  welcome: false,
  menu: null,
  mode: "project",
  open: false,
  hidden: true,
  detailOpen: false,
  dragging: false,
  inside: false,
  keyboardUsed: false,
  openingDetail: false,
  refreshRegions: () => {},
  hideTimer: 0,
  generation: 0,
  lastPreview: null,
  press: null,
});

// Whether the auto-hide timer may start. An orb already tucked away has
// nothing left to hide: the pointer polling outside it would otherwise keep
// restarting the timer. A keyboard user in a focused window keeps it out.
export function mayStartHide(state: Live, windowFocused: boolean): boolean {
  if (state.hidden || state.welcome || state.hideTimer !== 0 || !state.saved.autoHide) return false;
  return !(state.detailOpen || state.dragging || state.menu || (state.keyboardUsed && windowFocused));
}

// Whether the timer, once run out, still hides the orb.
export const mayHideNow = (state: Live) =>
  !(state.welcome || state.inside || state.detailOpen || state.dragging || state.menu);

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

// Stops a running auto-hide timer.
export function cancelHide(state: Live) {
  clearTimeout(state.hideTimer);
  state.hideTimer = 0;
}

// What a key on the launcher does: within an open menu it is the menu's
// (Tab wraps there), Escape folds the fan, the arrows scroll it by a row.
export function rootKeyAction(state: Live, key: string): "menu" | "fold" | 1 | -1 | null {
  if (state.menu) return "menu";
  if (key === "Escape") return "fold";
  if (key === "ArrowDown") return 1;
  return key === "ArrowUp" ? -1 : null;
}

// Whether a wheel turn scrolls the fan rather than passing by: the open fan
// holds more entries than it shows, no menu covers it, and the turn is
// mostly vertical.
export const wheelScrollsFan = (state: Live, count: number, deltaX: number, deltaY: number) =>
  state.open && !state.menu && count > VISIBLE_ROWS && Math.abs(deltaX) <= Math.abs(deltaY);
