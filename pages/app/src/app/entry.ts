// What the entry module decides from the address: the slide-in side of a
// detail window and which page module the window shows.

// The horizontal start offset of a detail window's entrance, or null when the
// address names no side (the property is then left unset).
export function detailEntryX(entrySide: string | null): string | null {
  if (!entrySide) return null;
  if (entrySide === "right") return "8px";
  if (entrySide === "left") return "-8px";
  return "0px";
}

export type EntryPage = "ScreenshotEditor" | "ScreenshotPin" | "ComponentContextMenu" | "App";

export function entryPageFor(view: string | null): EntryPage {
  switch (view) {
    case "screenshot":
      return "ScreenshotEditor";
    case "screenshot-pin":
      return "ScreenshotPin";
    case "component-menu":
      return "ComponentContextMenu";
    default:
      return "App";
  }
}
