// The launcher settings as pages hold them, and the parts of a record that
// the pages compare and preview.

export type LauncherSide = "left" | "right";

export interface LauncherAppearance {
  opacity: number;
  fontSize: number;
  orbSize: number;
  reduceMotion: boolean;
}

export interface LauncherInteraction extends LauncherAppearance {
  autoHide: boolean;
  hideDelay: number;
}

export interface LauncherSettings extends LauncherInteraction {
  side: LauncherSide;
  // Fraction of the work-area height; absent or null means the middle.
  anchorY?: number | null;
}

// What the pages use until the native settings arrive: the native defaults.
export const LAUNCHER_DEFAULTS: Readonly<LauncherSettings> = Object.freeze({
  side: "right",
  autoHide: true,
  hideDelay: 600,
  opacity: 0.48,
  fontSize: 14,
  orbSize: 56,
  reduceMotion: false,
});

// What a live preview carries.
export function appearanceOf(settings: LauncherAppearance): LauncherAppearance {
  return {
    opacity: settings.opacity,
    fontSize: settings.fontSize,
    orbSize: settings.orbSize,
    reduceMotion: settings.reduceMotion,
  };
}

// The fields the settings view compares to know whether anything changed.
export function interactionOf(settings: LauncherInteraction): LauncherInteraction {
  return { ...appearanceOf(settings), autoHide: settings.autoHide, hideDelay: settings.hideDelay };
}
