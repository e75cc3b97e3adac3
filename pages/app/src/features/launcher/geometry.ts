// Where the launcher draws things inside its 420 x 520 window box, in CSS
// pixels: the orb at the docked edge, the fan of pills swinging out of it
// along an arc, the fan's hit area and the menus.
import type { LauncherSide } from "../../shared/launcher/settings";

export const BOX_WIDTH = 420;
export const BOX_HEIGHT = 520;
export const ORB_CENTER_Y = 260;
export const FAN_RADIUS = 100;
export const FAN_STEP_DEGREES = 7;
export const FAN_ROW_PITCH = 46;
export const LABEL_WIDTH = 224;
export const LABEL_HEIGHT = 44;
export const VISIBLE_ROWS = 5;
export const CONTROL_PANEL_WIDTH = 304;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function orbCenterX(side: LauncherSide, orbSize: number): number {
  return side === "left" ? 12 + orbSize / 2 : BOX_WIDTH - 12 - orbSize / 2;
}

export interface FanSlot {
  x: number;
  y: number;
  rotation: number;
  // The pill's inner end, which it turns about.
  originX: number;
  originY: number;
}

// Slot n (fractional, 0 = the first visible row) of a fan of `count`
// entries. The middle visible row sits level beside the orb; each row away
// from it is 46 pixels further down or up and turned 7 degrees more.
export function fanSlot(n: number, count: number, side: LauncherSide, orbSize: number): FanSlot {
  const visible = Math.min(VISIBLE_ROWS, count);
  const k = n - (visible - 1) / 2;
  const angle = FAN_STEP_DEGREES * k;
  const reach = FAN_RADIUS * Math.cos((angle * Math.PI) / 180);
  const cx = orbCenterX(side, orbSize);
  const y = ORB_CENTER_Y + FAN_ROW_PITCH * k - LABEL_HEIGHT / 2;
  return side === "left"
    ? { x: cx + reach, y, rotation: angle, originX: 0, originY: LABEL_HEIGHT / 2 }
    : { x: cx - reach - LABEL_WIDTH, y, rotation: -angle, originX: LABEL_WIDTH, originY: LABEL_HEIGHT / 2 };
}

// Pills fade in across the slot before the first row and out across the
// slot after the last, so scrolling shows them arriving and leaving.
export function labelOpacity(n: number, count: number, shown: boolean): number {
  if (!shown) return 0;
  return clamp(Math.min(n + 1, Math.min(VISIBLE_ROWS, count) - n), 0, 1);
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The box around every visible pill as it is turned, with 6 pixels to spare,
// kept inside the window box's 12-pixel margin; none for an empty fan.
export function fanHitRect(count: number, side: LauncherSide, orbSize: number): Rect | null {
  const visible = clamp(count, 0, VISIBLE_ROWS);
  if (visible === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (let n = 0; n < visible; n += 1) {
    const slot = fanSlot(n, visible, side, orbSize);
    const turn = (slot.rotation * Math.PI) / 180;
    const [cos, sin] = [Math.cos(turn), Math.sin(turn)];
    for (const [cornerX, cornerY] of [
      [0, 0],
      [LABEL_WIDTH, 0],
      [0, LABEL_HEIGHT],
      [LABEL_WIDTH, LABEL_HEIGHT],
    ]) {
      const dx = cornerX - slot.originX;
      const dy = cornerY - slot.originY;
      const x = slot.x + slot.originX + dx * cos - dy * sin;
      const y = slot.y + slot.originY + dx * sin + dy * cos;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  const x = Math.max(12, left - 6);
  const y = Math.max(12, top - 6);
  return { x, y, width: Math.min(BOX_WIDTH - 12, right + 6) - x, height: Math.min(BOX_HEIGHT - 12, bottom + 6) - y };
}

// The entry menu opens at the pointer but stays inside the box; a project's
// menu has a second item and needs more room below.
export function entryMenuPosition(x: number, y: number, kind: string): { x: number; y: number } {
  return { x: clamp(x, 8, 210), y: clamp(y, 8, kind === "project" ? 408 : 442) };
}

// The control panel opens beside the orb, vertically centred in the box.
export function controlPanelPosition(side: LauncherSide, orbSize: number): { x: number; y: number } {
  const reach = 12 + orbSize;
  return { x: side === "left" ? reach + 12 : BOX_WIDTH - reach - 12 - CONTROL_PANEL_WIDTH, y: ORB_CENTER_Y };
}
