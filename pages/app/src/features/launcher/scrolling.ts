// Scrolling the fan: wheel input gathers into a fractional row offset that
// settles on a whole row once the wheel rests, and the drawn position glides
// toward its target at a capped speed.
import { VISIBLE_ROWS } from "./geometry";

export const WHEEL_ROW_PIXELS = 100;
export const SCROLL_ROWS_PER_SECOND = 7.5;
export const WHEEL_SETTLE_MS = 240;

// `resting`: no wheel gesture is running; the next one starts from the drawn
// position. The residual is what the last settle rounded away.
export interface WheelInput {
  offset: number;
  residual: number;
  direction: -1 | 0 | 1;
  resting: boolean;
}

export const RESTING_INPUT: WheelInput = { offset: 0, residual: 0, direction: 0, resting: true };

export function clampRow(row: number, count: number): number {
  return Math.min(Math.max(0, count - VISIBLE_ROWS), Math.max(0, row));
}

// Halves go up.
export function nearest(value: number): number {
  return Math.floor(value + 0.5);
}

const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

// One wheel event. A delta that moves nothing leaves the input as it was.
export function accumulateWheel(
  input: WheelInput,
  position: number,
  deltaY: number,
  deltaMode: number,
  count: number,
): WheelInput {
  if (!Number.isFinite(deltaY) || deltaY === 0) return input;
  const rows =
    deltaMode === DOM_DELTA_PAGE ? deltaY : deltaMode === DOM_DELTA_LINE ? deltaY / 3 : deltaY / WHEEL_ROW_PIXELS;
  const direction = deltaY > 0 ? 1 : -1;
  const reversed = input.direction !== 0 && input.direction !== direction;
  let start = input.offset;
  if (input.resting || reversed) {
    // What the last settle rounded away counts again only when this gesture
    // carries on the way the last one went.
    const carried = input.resting && !reversed && Math.sign(input.residual) === direction ? input.residual : 0;
    start = position + carried;
  }
  return { offset: clampRow(start + rows, count), residual: 0, direction, resting: false };
}

// The wheel has rested: aim at the nearest whole row and remember what was
// rounded away.
export function settleWheel(input: WheelInput, count: number): { input: WheelInput; target: number } {
  const settled = clampRow(nearest(input.offset), count);
  return { input: { ...input, offset: settled, residual: input.offset - settled, resting: true }, target: settled };
}

// One row up or down from the row being aimed at (arrow keys and buttons).
export function stepRow(target: number, step: number, count: number): { input: WheelInput; target: number } {
  const next = clampRow(nearest(target) + Math.sign(step), count);
  return {
    input: { offset: next, residual: 0, direction: step > 0 ? 1 : step < 0 ? -1 : 0, resting: true },
    target: next,
  };
}

// One animation frame of the glide: an exponential approach with a 58 ms
// time constant, capped at 7.5 rows per second, landing exactly on the
// target once it is close.
export function approachOffset(current: number, target: number, elapsedMs: number): number {
  const dt = Math.min(32, Math.max(0, elapsedMs));
  const step = (target - current) * (1 - Math.exp(-dt / 58));
  const limit = (dt * SCROLL_ROWS_PER_SECOND) / 1000;
  const next = current + Math.min(limit, Math.max(-limit, step));
  return Math.abs(target - next) < 0.002 ? target : next;
}
