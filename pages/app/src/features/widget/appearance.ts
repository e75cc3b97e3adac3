// How a widget looks, read from the component record's `appearance` object.
// Every field is read on its own: a value of the wrong type, out of range or
// (for colours) not a plain `#rrggbb` takes its default, so nothing stored
// can reach the style sheet except a checked number or colour.
import type { CSSProperties } from "react";

export type Appearance = {
  fontSize: number;
  fontColor: string;
  backgroundColor: string;
  backgroundOpacity: number;
  materialMode: "glass" | "transparent";
  completedExpanded: boolean;
};

export const DEFAULT_APPEARANCE: Appearance = {
  fontSize: 16,
  fontColor: "#f5f7fb",
  backgroundColor: "#09121e",
  backgroundOpacity: 0.3,
  materialMode: "glass",
  completedExpanded: true,
};

export const PAPER_COLOR = "#faf7f1";
export const MAX_OPACITY = 0.85;

const HEX_COLOR = /^#[0-9a-f]{6}$/i;

const clamped = (value: unknown, min: number, max: number, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;

// Kept as stored, letter case included: the colour buttons compare it so.
const colour = (value: unknown, fallback: string) =>
  typeof value === "string" && HEX_COLOR.test(value) ? value : fallback;

export function normaliseAppearance(stored: unknown): Appearance {
  const raw = stored !== null && typeof stored === "object" ? (stored as Record<string, unknown>) : {};
  return {
    fontSize: clamped(raw.fontSize, 12, 28, DEFAULT_APPEARANCE.fontSize),
    fontColor: colour(raw.fontColor, DEFAULT_APPEARANCE.fontColor),
    backgroundColor: colour(raw.backgroundColor, DEFAULT_APPEARANCE.backgroundColor),
    backgroundOpacity: clamped(raw.backgroundOpacity, 0, MAX_OPACITY, DEFAULT_APPEARANCE.backgroundOpacity),
    materialMode: raw.materialMode === "transparent" ? "transparent" : "glass",
    completedExpanded: raw.completedExpanded !== false,
  };
}

export const isPaper = (appearance: Appearance) => appearance.backgroundColor.toLowerCase() === PAPER_COLOR;
export const isGlass = (appearance: Appearance) => appearance.materialMode === "glass";

export function appearanceStyle(appearance: Appearance): CSSProperties {
  return {
    "--todo-font-size": `${appearance.fontSize}px`,
    "--todo-color": appearance.fontColor,
    "--widget-bg": appearance.backgroundColor,
    "--widget-opacity": String(appearance.backgroundOpacity),
    "--widget-opacity-percent": `${Math.round(appearance.backgroundOpacity * 100)}%`,
  } as CSSProperties;
}
